// The analysis's explanation for the user interface.
#include "extra_message.h"

#include "tlibc_file_key_value.h"
#include "updt_report.h"

void UPDTExtraMessageSet(const char *text)
{
    TLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text, UPDT_MESSAGE_FORMAT);
}
