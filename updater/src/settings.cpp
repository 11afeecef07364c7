// The settings of one updater run, with their defaults.
#include "updt_settings.h"

char gVolumePath[UPDT_VOLUME_PATH_SIZE] = "/volume1";
char gUpdateDir[UPDT_UPDATE_DIR_SIZE] = "";
int gGroupUpdate = 0;
int gNetworkInstall = 0;
