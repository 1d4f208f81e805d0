// Operations shared by the stages of the path database.
#ifndef VARIZE_SATPATH_INTERNAL_H
#define VARIZE_SATPATH_INTERNAL_H

#include <cstdint>

#include "varize.h"

// The device number of the port with this interface index, or -1 when the
// configuration service cannot map it.
int satpath_get_dev(satpath_db *db, uint32_t ifindex);
// The HIF-area record of the HIF or Bif port with this interface index, or
// null (also when the service names a record the database does not hold).
satpath_hif *satpath_get_hif(satpath_db *db, uint32_t ifindex);
// The NIF record of the NIF with this interface index, or null; prints
// "If 0x%x is not a NIF port. type %d. err %d\n" or the out-of-card message.
satpath_nif *satpath_get_nif(satpath_db *db, uint32_t ifindex);

// The counts of a database, held to the capacities of its arrays: a record
// changed by its owner after the build still never leads outside them.
inline uint32_t satpath_devs_in(const satpath_db &db) {
    return db.num_devs < SATPATH_MAX_DEVS ? db.num_devs : SATPATH_MAX_DEVS;
}
inline uint32_t satpath_nifs_in(const satpath_dev &dev) {
    return dev.num_nifs < SATPATH_MAX_NIFS ? dev.num_nifs : SATPATH_MAX_NIFS;
}
inline uint32_t satpath_hifs_in(const satpath_dev &dev) {
    return dev.num_hifs < SATPATH_MAX_HIFS ? dev.num_hifs : SATPATH_MAX_HIFS;
}

#endif
