// NFS rules of shares in the exports file "/etc/exports" and, for external
// disks, in "/etc/exports_map" under the disk's key.
#pragma once

#define TERV_NFS_EXPORTS "/etc/exports"
#define TERV_NFS_EXPORTS_MAP "/etc/exports_map"

struct TERV_NFS_CLIENT {
    char szHost[1024];
    int privilege;  // 1 read and write, 0 read only
    int squash;     // 0 none, 1 root to the administrator (1024), 2 root to the guest (1025)
    int sync;
    TERV_NFS_CLIENT *pNext;
};

struct TERV_NFS_RULE {
    char szPath[508];
    TERV_NFS_CLIENT *pClient;
};

struct TERV_NFS_EXT_CLIENT {
    char szHost[1024];
    int privilege;
    int squash;
    int sync;
    int insecure;  // clients may use ports above 1023
    int secKrb5;
    int secKrb5i;
    int secKrb5p;
    int secSys;
    TERV_NFS_EXT_CLIENT *pNext;
};

struct TERV_NFS_EXT_RULE {
    char szPath[508];
    TERV_NFS_EXT_CLIENT *pClient;
};

// 1 with a new rule of the path's entries, 0 when there are none, -1.
int TERVNFSRuleGet(const char *szFile, const char *szPath, TERV_NFS_RULE **ppRule);
int TERVNFSExtRuleGet(const char *szFile, const char *szPath, TERV_NFS_EXT_RULE **ppRule);
void TERVNFSRuleFree(TERV_NFS_RULE *pRule);
void TERVNFSExtRuleFree(TERV_NFS_EXT_RULE *pRule);
int TERVNFSMapRuleToExtRule(const TERV_NFS_RULE *pRule, TERV_NFS_EXT_RULE **ppExt);
int TERVNFSMapExtRuleToRule(const TERV_NFS_EXT_RULE *pExt, TERV_NFS_RULE **ppRule);

// Replaces every entry of the path in the file by the rule's (none for a
// null rule). 0, or -1 with the file unchanged.
int TERVNFSRuleSet(const char *szFile, const char *szPath, const TERV_NFS_RULE *pRule);
int TERVNFSRuleRemove(const char *szFile, const char *szPath);
// "/etc/exports", and the map file for a path on an external disk.
int TERVNFSRuleSetAll(const char *szPath, const TERV_NFS_RULE *pRule);
// As TERVNFSRuleSetAll; the entries go under the rule's own path.
int TERVNFSExtRuleSetAll(const char *szPath, const TERV_NFS_EXT_RULE *pRule);
// Moves the rules of the old path to the new one. 0, or -1.
int TERVNFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath);

// The export-entry library, one handle per process. 0, or -1.
int TERVNFSDlOpen();
void TERVNFSDlClose();

// The file rewrite behind the setters: the entries of other paths, then the
// rule's group. 0, or -1.
int NFSExportsWrite(const char *szFile, const char *szTarget, const TERV_NFS_EXT_RULE *pRule);
// The map file's key of a path into a buffer of at least 508 bytes. 0, or -1.
int NFSExportsMapSet(const char *szPath, char *szKey, int cbKey);
