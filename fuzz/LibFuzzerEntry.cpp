// The libFuzzer entry point of one target; QUILLON_FUZZ_TARGET names its function.
#include "targets/FuzzInput.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Some Qt classes want an application object; it lives as long as the process.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::QUILLON_FUZZ_TARGET(data, size);
}
