#pragma once

// Receiving frees and allocates buffers of up to a few megabytes for every read: ours, and
// those inside Qt's TLS socket (the encrypted octets, their copy for OpenSSL). By default the
// C library hands such a buffer back to the system once it is freed, and the next one is
// faulted in again page by page; over TLS that took as long as the decryption. Called once at
// start, before any thread: buffers up to 2 MB come from the heap, and up to 4 MB of it that
// is free stays with the process, so that each read reuses the memory of the one before.
void reuseFreedBuffers();
