// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstddef>

// The alphabet character of the low six bits of the value.
char TERVEncodingBase64Char(int value);

// Zero-fills the destination, then encodes three source bytes per four
// characters. Stops at the end of the source, before a group that would not
// fit with its terminator, and, with fStopAtNul, before a group whose first
// byte is 0. Truncation is not reported. 1, or 0 for a null source or
// destination.
int TERVEncodingBase64Encode(const void *pSrc, size_t cbSrc, char *szDst, size_t cbDst, int fStopAtNul);

// Encode into one process-wide buffer of 3072 bytes that every call
// overwrites; null for a null source. Str stops at a group starting with NUL.
const char *TERVEncodingBase64EncodeStatic(const void *pSrc, size_t cbSrc, int fStopAtNul);
const char *TERVEncodingBase64EncodeStr(const void *pSrc, size_t cbSrc);
const char *TERVEncodingBase64EncodeBuf(const void *pSrc, size_t cbSrc);

// Decodes into pOut, whose capacity *pcbOut gives; *pcbOut is then the bytes
// written (also on failure). 1 when the whole text was decoded; 0 otherwise
// or, leaving everything alone, for a null argument. No NUL is appended.
int TERVEncodingBase64Decode(const char *szText, size_t cchText, void *pOut, size_t *pcbOut);
