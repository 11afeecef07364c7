// Verification of a directory of boot images against its "checksum.terv".
//
// Each entry line has five words: the checksum tool's CRC, the size, the file
// name (relative to the directory), the sample position code and the sample
// sum. An optional tag line "# Tervcksum SIZES CODES SAMPLES" ends the list.
// The results are error codes, returned and not stored in the error state:
// 0 verified, TLIBC_ERR_CHECKSUM_MISMATCH for a format error or any mismatch,
// and the other codes the functions name.
#pragma once

// The list a verified directory holds.
#define UPDT_CKSUM_LIST "checksum.terv"

// Verifies the directory; the tag line is not required. 0x3100 for a null
// or empty directory.
int TERVCksumCheck(const char *szDir);

// Verifies the directory; with blTagRequired a list without its tag line
// fails.
int TERVCksumDirVerify(const char *szDir, int blTagRequired);

// The sample of one file: *pPosition holds the position code on entry and
// the position sampled on return. Devices, FIFOs, empty files and links get
// their fixed values.
int TERVCksumFileSum(const char *szPath, long *pPosition, long *pSample, long *pSize);

// Compares the first two words of the checksum tool's output in
// "/tmp/cksum.tmp" with the expected CRC and size (as text).
int TERVCksumResultCompare(const char *szCksum, const char *szSize);
