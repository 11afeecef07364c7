// The analysis's explanation for the user interface.
#pragma once

// Sets "extramsg" in the message file; best effort, like every report.
void UPDTExtraMessageSet(const char *text);
