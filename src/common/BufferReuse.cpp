#include "common/BufferReuse.h"

#include <malloc.h>

void reuseFreedBuffers()
{
    // Setting either turns off the C library's own adjustment of both.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}
