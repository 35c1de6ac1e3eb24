#pragma once

// Under a file size limit (RLIMIT_FSIZE) a write beyond it raises SIGXFSZ, which ends the
// program by default and loses the session. Ignored, the write fails with EFBIG instead and
// the file's own error handling tells the user.
void ignoreFileSizeSignal();
