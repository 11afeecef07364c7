// The analysis's explanation for the user interface.
#include "extra_message.h"

#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"
#include "updt_report.h"

void UPDTExtraMessageSet(const char *text)
{
    // The user interface reads what root wrote here: in world-writable
    // "/tmp" the file is root's own, never one another user put there first.
    if (!tlibc::MakeOwnFile(UPDT_MESSAGE_FILE, 0644)) return;
    TLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text, UPDT_MESSAGE_FORMAT);
}
