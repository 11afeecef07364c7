// Built-in service folders: the shares that belong to the system's services.
#pragma once

// The service id of a shared-folder name (case ignored): positive for a
// service's share whose service is supported, 0 or -1 otherwise.
int TERVServiceIdGet(const char *szName);
// Removes the link of the service's folder. 0 or -1.
int TERVServiceLinkRemove(int id);
// Follows a share's rename or move with the service links. 0 (failures only
// logged), -1 for bad arguments.
int TERVServiceShareUpdate(const char *szOldName, const char *szNewName, const char *szNewPath);
