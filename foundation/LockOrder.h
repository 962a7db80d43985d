// The lock order of the process, written once. ARCHITECTURE.md points here.
//
// A thread that holds a lock takes only locks of a later rank; locks of one rank are
// never nested with each other unless the rank says so. Named locks (NamedLock.h) wait
// with a bound and their guards can fail; the plain mutexes (Mutex.h) do not.
//
//  1. The cluster node's apply mutex (cluster/ClusterNode.h): taken before any chat
//     lock, never while holding one. Its relay-address mutex, its sent-lines mutex
//     (held while a line is numbered and published) and its line-order mutex are taken
//     after it, each alone: they are leaves, like those of rank 6.
//  2. "Logon" (held while the registry and the logon list are searched and a new user
//     is linked) and the manager list's save mutex (chat/ModerationLists.h, held for a
//     whole save, before "n2manager"); never nested with each other.
//  3. The room registry "n2roomlist", then a room's user-list lock or the logon list's,
//     "n2p<n>": the registry may be held while a user list is taken, never the reverse.
//     User-list code and the retire step use only the registry's unlocked lookups. A
//     removed user is retired (leave line, chat-log line, ET record, count-out) only
//     once the thread holds no registry or user-list lock: lists take them through
//     CListLockGuard and hand removed users to Retire (chat/Retire.h).
//  4. "n2manager" (taken under the registry when old rooms go), "KickBan", "MsgList",
//     "SnCounter", "MemoryM", "ManagerLog", "ChatLogon", the account store's
//     "accountstore" and the database's "DataSource": never nested with each other.
//  5. "JavaList" (handing sockets over to streams and recycling them), then a push
//     connection's lock "n2j<key>", which guards only that connection's output and its
//     hand-shake with its writer loop and is the last named lock taken.
//  6. Leaf mutexes, under which no other lock is taken: the text mutex of a user or
//     room, the registry's links (under it only those text mutexes), the session count,
//     the push list's index of streams by key, the kept receivers of each room (found by
//     taking the room's user-list lock and the index one after the other, never
//     nested), a stream's key mutex, the writer loops' ready queue, the stream grace
//     list, the session-end watch's notes, the peer relay's queue, the logon throttle,
//     the line-rate tables, the registration quota, the room histories, the command
//     table, the account store's current backend, the work pool's queue, the fan-out
//     lanes, the write-failure reporter, the access log, the peer relay's table of
//     proofs seen, the cluster envelope's replay window, the cluster's questions for the
//     holder of a key (cluster/HolderQuestions.h) and the reset-check share (held while a
//     share is published on the bus, which takes none of these locks).
#pragma once

// The families of named locks: a family is one lock (a process-wide one) or every lock
// of one kind (each room's user list, each push connection). The metric of lock waits
// that timed out counts by family, so its label set stays this small.
enum class LockFamily {
  // The process-wide locks, in the order of LockId (NamedLock.h).
  kSnCounter,
  kMsgList,
  kJavaList,
  kKickBan,
  kMemoryM,
  kLogon,
  kManagerLog,
  kChatLogon,
  // The per-object and per-layer locks.
  kRoomRegistry,    // "n2roomlist"
  kUserList,        // "n2p<n>"
  kManagers,        // "n2manager"
  kPushConnection,  // "n2j<key>"
  kAccountStore,    // "accountstore"
  kDatabase,        // "DataSource"
  kCount
};

constexpr int kLockFamilies = static_cast<int>(LockFamily::kCount);

// The family's name as the metric labels it: the lock's name without its number or key.
const char* LockFamilyLabel(LockFamily family);
