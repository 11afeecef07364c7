// What the model table allows an enclosure record to claim.
#pragma once

namespace terv_disk::enc {

// True when each count lies between 0 and what the record's model has: its
// disk bays, cache bays and wide ports (for a model outside the table, the
// largest of the table). Counts read from outside are checked here before
// they size or drive anything.
bool CountsFitModel(int modelId, int diskCount, int cacheCount, int portCount);

}  // namespace terv_disk::enc
