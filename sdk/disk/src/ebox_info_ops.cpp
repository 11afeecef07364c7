// The operations both chip families and the unit handles share: the
// information file's keys, the unit model and its disk and fan counts.
#include <syslog.h>

#include <cstring>

#include "ebox_ops.h"
#include "tlibc_err.h"

namespace {

// Answers what a handle's information file says about ids, disks, model and recovery, and derives
// disk and fan counts from the model. The key getters check the buffer size and read the file,
// while the model getters turn the short model name into a display text. CountsOf gets that text
// through the handle's UniqueGet slot and looks it up in a table, but only outside recovery.
// OperationStart gives chip operations the same recovery check before they go on.
int SizedKeyGet(EBOX_HANDLE *h, const char *key, char *buf, int size, int minSize)
{
    if (h == nullptr || buf == nullptr || size < minSize) return 0;
    return TERVEBoxInfoKeyGet(key, h->infoPath, buf, size);
}

// The model text of a known model, else "Unknown".
const char *ModelText(const char *unique, const char *const *models, const char *const *texts, size_t count)
{
    // Compares whole names, so the order of the models doesn't matter here, but each text must
    // stand at the index of its model.
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(unique, models[i]) == 0) return texts[i];
    }
    return "Unknown";
}

struct ModelCounts {
    // The text as the UniqueGet slot returns it, with "Tervalon-" in front, not the short name
    // from the file.
    const char *name;
    int disks, fans;
};

// Row order matters: a model text matches the first row it is a prefix of.
const ModelCounts kModelCounts[] = {
    {"Tervalon-QE6", 5, 1},      {"Tervalon-QE621", 5, 1},    {"Tervalon-QE624", 5, 2},
    {"Tervalon-QF5", 4, 1},      {"Tervalon-QF521", 4, 1},    {"Tervalon-QF524", 4, 3},
    {"Tervalon-QF2322", 3, 4},   {"Tervalon-QF2322pw", 3, 4}, {"Tervalon-QE2322", 3, 4},
    {"Tervalon-QF2325", 3, 4},   {"Tervalon-QF2325pw", 3, 4}, {"Tervalon-QE324", 2, 1},
};

// Null when the counts can't be told: no handle, a recovery state of 1 or -1, no UniqueGet slot or
// a model outside the table.
const ModelCounts *CountsOf(EBOX_HANDLE *h)
{
    if (h == nullptr || terv_disk::RecoveryState(h) != 0 || h->ops.UniqueGet == nullptr) return nullptr;
    const char *model = h->ops.UniqueGet(h);
    size_t len = strlen(model);
    for (const auto &row : kModelCounts) {
        // Compares over the length of the model text, not of the row. "Tervalon-QE6" (12
        // characters) would also match the "Tervalon-QE624" row, which has 2 fans, so its own row
        // with 1 fan must come first. "Tervalon-QE621" (14 characters) passes over the shorter row
        // and finds its own.
        if (strncmp(model, row.name, len) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

namespace terv_disk {

// The handle must not be null; CountsOf and OperationStart check that before they call.
int RecoveryState(EBOX_HANDLE *h)
{
    if (h->ops.ErrorProcessGet == nullptr) return 0;
    int inRecovery = 0;
    if (!h->ops.ErrorProcessGet(h, &inRecovery)) return -1;
    return inRecovery ? 1 : 0;
}

// When this returns true, *answer is left untouched, so the caller must use it only after false.
bool OperationStart(EBOX_HANDLE *h, int fail, int inRecovery, int *answer, int failErr)
{
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        *answer = fail;
        return false;
    }
    int recovery = RecoveryState(h);
    if (recovery < 0) {
        if (failErr != 0) TLIBC_ERR_SET(failErr);
        *answer = fail;
        return false;
    }
    if (recovery == 1) {
        *answer = inRecovery;
        return false;
    }
    return true;
}

}  // namespace terv_disk

int TERVEBoxVendorIdGet(EBOX_HANDLE *h, char *buf, int size)
{
    return SizedKeyGet(h, "vendorid", buf, size, 1);
}

int TERVEBoxDeviceIdGet(EBOX_HANDLE *h, char *buf, int size)
{
    return SizedKeyGet(h, "deviceid", buf, size, 32);
}

int TERVEBoxDiskPathGet(EBOX_HANDLE *h, char *buf, int size)
{
    // The 128 bytes match the buffers used for disk lists elsewhere, such as in
    // TERVEBoxHostInfoFill; a smaller buffer fails.
    return SizedKeyGet(h, "terv_device_list", buf, size, 128);
}

int TERVEBoxHasDisk(EBOX_HANDLE *h)
{
    char list[128] = "";
    return SizedKeyGet(h, "terv_device_list", list, sizeof(list), 128) && list[0] != '\0' ? 1 : 0;
}

// The return value tells whether the state could be read, and *inRecovery holds the state itself.
// RecoveryState turns a 0 from here into -1, so an unknown value is not taken for normal
// operation.
int TERVEBoxErrorProcessGet(EBOX_HANDLE *h, int *inRecovery)
{
    if (h == nullptr || inRecovery == nullptr) return 0;
    *inRecovery = 0;
    char value[256] = "";
    if (!TERVEBoxInfoKeyGet("error_handle", h->infoPath, value, sizeof(value))) return 0;
    // Only the beginning is compared, so text after "no" or "yes" is ignored.
    if (strncmp(value, "no", 2) == 0) return 1;
    if (strncmp(value, "yes", 3) == 0) {
        *inRecovery = 1;
        return 1;
    }
    syslog(LOG_ERR, "%s:%d value of [%s] is [%s]. Not right", TLIBC_SRC_FILE, __LINE__, "error_handle", value);
    return 0;
}

// The text returned is a constant string that the caller must not free. Failures and unlisted
// models both give "Unknown", which matches no row of the count table.
const char *TERVEBox3xxxUniqueGet(EBOX_HANDLE *h)
{
    static const char *const kModels[] = {"QF521", "QF5",      "QE621",  "QE624", "QE6",
                                          "QE2322", "QF2322pw", "QF2322", "QE324"};
    // Paired with kModels by index, so a new model needs its text at the same place.
    static const char *const kTexts[] = {"Tervalon-QF521",  "Tervalon-QF5",      "Tervalon-QE621",
                                         "Tervalon-QE624",  "Tervalon-QE6",      "Tervalon-QE2322",
                                         "Tervalon-QF2322pw", "Tervalon-QF2322", "Tervalon-QE324"};
    char unique[32] = "";
    if (h == nullptr || !TERVEBoxInfoKeyGet("Unique", h->infoPath, unique, sizeof(unique))) return "Unknown";
    return ModelText(unique, kModels, kTexts, sizeof(kModels) / sizeof(kModels[0]));
}

const char *TERVEBox9705UniqueGet(EBOX_HANDLE *h)
{
    static const char *const kModels[] = {"QF2325pw", "QF2325", "QF524"};
    static const char *const kTexts[] = {"Tervalon-QF2325pw", "Tervalon-QF2325", "Tervalon-QF524"};
    if (h == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return "Unknown";
    }
    char unique[32] = "";
    if (!TERVEBoxInfoKeyGet("Unique", h->infoPath, unique, sizeof(unique))) {
        // TERVEBoxInfoKeyGet restores the error state after a failed read, so the error must be
        // set here to reach the caller.
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return "Unknown";
    }
    return ModelText(unique, kModels, kTexts, sizeof(kModels) / sizeof(kModels[0]));
}

// Returns -1, not 0, when the count is unknown, which includes the time of a recovery.
int TERVEBoxMaxDiskGet(EBOX_HANDLE *h)
{
    const ModelCounts *counts = CountsOf(h);
    return counts != nullptr ? counts->disks : -1;
}

int TERVEBoxMaxFanGet(EBOX_HANDLE *h)
{
    const ModelCounts *counts = CountsOf(h);
    return counts != nullptr ? counts->fans : -1;
}
