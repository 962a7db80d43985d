/*
 * Looks up a lock family's label in a table that must follow the enumerators' order; values
 * outside it, kCount included, give "other".
 */
#include "foundation/LockOrder.h"

const char* LockFamilyLabel(LockFamily family) {
  static const char* const kLabels[kLockFamilies] = {
      "SnCounter", "MsgList",    "JavaList", "KickBan",   "MemoryM", "Logon",        "ManagerLog",
      "ChatLogon", "n2roomlist", "n2p",      "n2manager", "n2j",     "accountstore", "DataSource"};
  int slot = static_cast<int>(family);
  return slot >= 0 && slot < kLockFamilies ? kLabels[slot] : "other";
}
