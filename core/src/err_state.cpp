// The process-wide error state: a code and the source file and line that set it.
#include "tlibc_err.h"

int gTlibErrCode = 0;

namespace {
const char *gErrFile = nullptr;
int gErrLine = 0;
}  // namespace

void TLIBCErrSet(int code, const char *file, int line)
{
    gTlibErrCode = code;
    gErrFile = file;
    gErrLine = line;
}

void TLIBCErrSetCode(int code)
{
    TLIBCErrSet(code, nullptr, 0);
}

int TLIBCErrGet()
{
    return gTlibErrCode;
}

const char *TLIBCErrGetFile()
{
    return gErrFile;
}

int TLIBCErrGetLine()
{
    return gErrLine;
}
