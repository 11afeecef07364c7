// The built-in table of enclosure models, and what it tells of a model or an expander.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "enclosure_model.h"
#include "terv_enclosure.h"
#include "tlibc_check.h"

namespace {

// Holds the fixed description of the known enclosure models and answers questions from it. An
// expander's vendor and product text leads to a model id, and the id leads to a table row, from
// which callers get a single phy code, a disk count, a limit check or a heap copy of the whole
// row. The table is constant, so the lookups share no changing state and need no order of calls.
constexpr int kPhys = 28;

// The arrays have room for the largest model, and the counts say how many entries are in use: the
// internal row uses two of the four portDownLink entries. phyCodes is indexed by phy, and in both
// rows the last twelve phy codes are repeated in bayCodes.
struct ModelRow {
    const char *name;
    int modelId, isInternal, phyCount, diskCount, cacheCount, portCount, bayCount;
    int spec1, spec2, spec3, spec4;
    int phyCodes[kPhys];
    int bayCodes[12];
    int portDownLink[4];
};

// The initialisers are positional, so a new field or row must keep the order of ModelRow. Names
// are compared as prefixes and the first match wins, so a name that extends another one has to
// stand before it.
const ModelRow kModels[] = {
    {"Tervalon-QB17722mz+", TERV_ENC_MODEL_INTERNAL, 1, kPhys, 10, 2, 2, 12, 0, 0, 0, 0,
     {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 6, 7, 8, 19, 9, 10, 11, 20, 12, 13, 14, 15},
     {6, 7, 8, 19, 9, 10, 11, 20, 12, 13, 14, 15},
     {1, 1}},
    {"Tervalon-QF2324sas", TERV_ENC_MODEL_EXPANSION, 0, kPhys, 12, 0, 4, 12, 4, 1, 2, 0,
     {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     {0, 0, 1, 1}},
};

const ModelRow *FindModel(int modelId)
{
    for (const auto &row : kModels) {
        if (row.modelId == modelId) return &row;
    }
    return nullptr;
}

// The result is on the heap, for TERVEnclosureModelInfoFree to release. Counts must be above 0,
// since calloc may return null for an empty table and the caller would take that for lack of
// memory.
int *CopyTable(const int *table, int count)
{
    auto *copy = static_cast<int *>(calloc(count, sizeof(int)));
    if (copy != nullptr) memcpy(copy, table, count * sizeof(int));
    return copy;
}

}  // namespace

bool terv_disk::enc::CountsFitModel(int modelId, int diskCount, int cacheCount, int portCount)
{
    const ModelRow *own = FindModel(modelId);
    int disks = 0, caches = 0, ports = 0;
    for (const auto &row : kModels) {
        // A known model is measured against its own row only. For an unknown one no row is
        // skipped, and the limits become the largest of each column: 12 disks, 2 caches and 4
        // ports.
        if (own != nullptr && &row != own) continue;
        disks = std::max(disks, row.diskCount);
        caches = std::max(caches, row.cacheCount);
        ports = std::max(ports, row.portCount);
    }
    return 0 <= diskCount && diskCount <= disks && 0 <= cacheCount && cacheCount <= caches && 0 <= portCount &&
           portCount <= ports;
}

// Hands out a deep copy, which the caller releases with TERVEnclosureModelInfoFree. *ppModel is
// written on success only.
int TERVEnclosureModelInfoGet(int modelId, ENCLOSURE_MODEL_INFO **ppModel)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppModel)) return -1;
    const ModelRow *row = FindModel(modelId);
    if (row == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *model = static_cast<ENCLOSURE_MODEL_INFO *>(calloc(1, sizeof(ENCLOSURE_MODEL_INFO)));
    if (model == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    snprintf(model->modelName, sizeof model->modelName, "%s", row->name);
    model->modelId = row->modelId;
    model->isInternal = row->isInternal;
    model->phyCount = row->phyCount;
    model->diskCount = row->diskCount;
    model->cacheCount = row->cacheCount;
    model->portCount = row->portCount;
    model->bayCount = row->bayCount;
    model->spec1 = row->spec1;
    model->spec2 = row->spec2;
    model->spec3 = row->spec3;
    model->spec4 = row->spec4;
    model->phyCodes = CopyTable(row->phyCodes, row->phyCount);
    model->bayCodes = CopyTable(row->bayCodes, row->bayCount);
    model->portDownLink = CopyTable(row->portDownLink, row->portCount);
    if (model->phyCodes == nullptr || model->bayCodes == nullptr || model->portDownLink == nullptr) {
        // The struct came zeroed from calloc, so a table that could not be copied is null and the
        // free call handles a partly built model.
        TERVEnclosureModelInfoFree(model);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppModel = model;
    return 0;
}

void TERVEnclosureModelInfoFree(ENCLOSURE_MODEL_INFO *pModel)
{
    if (pModel == nullptr) return;
    free(pModel->phyCodes);
    free(pModel->bayCodes);
    free(pModel->portDownLink);
    free(pModel);
}

// Returns -1 for an unknown model or a phy outside it. No code in the table is negative, so -1
// cannot be mistaken for one.
int TERVEnclosureModelInfoIntGet(int modelId, int phyIdx)
{
    const ModelRow *row = FindModel(modelId);
    if (row == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!TLIBC_ARG_CHECK(0 <= phyIdx && phyIdx < row->phyCount)) return -1;
    return row->phyCodes[phyIdx];
}

// Cache bays are not included: the internal model gives 10 although it has 12 bays.
int TERVEnclosureModelMaxDiskGet(int modelId)
{
    const ModelRow *row = FindModel(modelId);
    if (row == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return row->diskCount;
}

// Joins the vendor and product texts with a dash, the form the names in kModels have. Text that
// does not fit in cbBuf is cut off and still returns 0.
int TERVEnclosureExpanderModelGet(const char *szExpander, char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szExpander) || !TLIBC_ARG_CHECK(((void *)0) != szBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    char path[512];
    char vendor[256];
    char product[256];
    snprintf(path, sizeof path, "%s%s/%s", "/sys/class/sas_expander/", szExpander, "vendor_id");
    if (TERVEnclosureFileContentGet(path, vendor, sizeof vendor) != 0) return -1;
    snprintf(path, sizeof path, "%s%s/%s", "/sys/class/sas_expander/", szExpander, "product_id");
    if (TERVEnclosureFileContentGet(path, product, sizeof product) != 0) return -1;
    snprintf(szBuf, cbBuf, "%s-%s", vendor, product);
    return 0;
}

// TERV_ENC_MODEL_NONE stands both for an expander whose texts could not be read and for one that
// matches no row; only the first case is logged.
int TERVEnclosureModelIdGet(const char *szExpander)
{
    char model[512];
    if (TERVEnclosureExpanderModelGet(szExpander, model, sizeof model) != 0) {
        syslog(LOG_ERR, "%s:%d TERVEnclosureExpanderModelGet() failed. expandername:%s [0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szExpander != nullptr ? szExpander : "(null)", TLIBCErrGet());
        return TERV_ENC_MODEL_NONE;
    }
    // Firmware may append a revision to the product text.
    for (const auto &row : kModels) {
        // Comparing over the row name's length alone lets any text follow it, so a revision after
        // the product still finds the row.
        if (strncmp(model, row.name, strlen(row.name)) == 0) return row.modelId;
    }
    return TERV_ENC_MODEL_NONE;
}
