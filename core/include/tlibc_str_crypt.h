// The string scrambler for passwords kept in settings files: stored as the
// Base64 text of the scrambled bytes.
#pragma once

#include <cstddef>

// Rebuilds the scrambler's process-wide tables.
void TERVCryptTableInit();

// Scrambles (or, applied again, unscrambles) cbData bytes into pOut, which
// is zero-filled to *pcbOut first; *pcbOut becomes cbData. 0, or -1 for null
// arguments or an output smaller than the data.
int TERVBufCrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut);
int TERVBufEncrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut);
int TERVBufDecrypt(const void *pData, size_t cbData, void *pOut, size_t *pcbOut);

// Scrambles a string's bytes without its terminator; the output must be
// larger than the string. The result may hold zero bytes. 0 or -1.
int TERVStrCrypt(const char *szStr, char *szOut, size_t cbOut);

// Plain string to its stored form and back. The output, or null with the
// error state set.
char *TLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, size_t cbEncrypted);
char *TLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, size_t cbPlain);
