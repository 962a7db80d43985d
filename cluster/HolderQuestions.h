// CHolderQuestions: the asking side of "which node holds this session key?". A node
// that does not know a key (the first frames of a new logon come to it before the
// holder's state does) asks the cluster, and waits a short bound for the holder's
// answer before it answers the ended-session page. Every peer answers, the holder that
// it holds the key and the others that they do not, so a key that nobody holds is known
// as soon as every peer said so.
//
// Questions are bounded: at most inFlight of them wait at once and at most perSecond
// are asked in one second; past either the key is taken as unknown at once. Answers
// are kept briefly (unknown keys for negativeMs, holders for positiveMs), at most
// cacheMost of them, so a flood of unknown keys is not a flood on the bus. Concurrent
// questions for one key share one question. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "foundation/Mutex.h"

class CHolderQuestions {
 public:
  struct Limits {
    int waitMs = 500;
    int inFlight = 6;
    int perSecond = 100;
    int negativeMs = 2000;
    int positiveMs = 5000;
    size_t cacheMost = 4096;
  };
  // Sends the question for key under the number question; false when it could not go.
  using Ask = std::function<bool(const std::string& key, long long question)>;

  // now: a clock in milliseconds (steady); the default is the steady clock.
  explicit CHolderQuestions(Limits limits, std::function<long long()> now = nullptr);

  // The node that holds key, as answered within the bound (or kept from an answer);
  // "" when peers answered that none holds it, nobody answered in time or a bound
  // refused the question. peers: how many answers the question gets. Blocks for at
  // most limits.waitMs. ask is called without this object's lock.
  std::string Holder(const std::string& key, int peers, const Ask& ask);
  // node answered question for key: it holds the key, or (held false) it does not.
  // Answers to no waiting question are dropped.
  void Answered(long long question, const std::string& key, const std::string& node, bool held);
  // Wakes every waiter; later questions are not asked.
  void Stop();

 private:
  struct Pending {
    std::string key;
    std::string node;  // the holder, once answered
    int peers = 0;     // answers expected
    int noes = 0;      // peers that answered that they do not hold it
    bool answered = false;
  };
  struct Kept {
    std::string node;  // "" for a key that nobody holds
    long long until = 0;
  };
  void Keep(const std::string& key, const std::string& node, long long now) REQUIRES(mutex_);

  const Limits limits_;
  const std::function<long long()> now_;

  // A leaf lock: nothing else is taken while it is held.
  CMutex mutex_;
  CCondVar wake_;
  std::map<long long, Pending> pending_ GUARDED_BY(mutex_);    // by question number
  std::map<std::string, long long> asked_ GUARDED_BY(mutex_);  // key -> its question
  std::map<std::string, Kept> kept_ GUARDED_BY(mutex_);
  long long nextQuestion_ GUARDED_BY(mutex_) = 0;
  long long secondStart_ GUARDED_BY(mutex_) = 0;
  int askedThisSecond_ GUARDED_BY(mutex_) = 0;
  bool stopped_ GUARDED_BY(mutex_) = false;
};
