// The seal and the envelope of cluster messages: what one node seals only the same key
// opens, for the same subject and unchanged; an envelope is taken once, in its time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/Envelope.h"
#include "cluster/ReplayWindow.h"
#include "cluster/Seal.h"
#include "cluster/Wire.h"

namespace {

// At 23 bytes this is above the sixteen a key needs, so where a test below expects a refusal, the
// length of this secret is not the cause.
const char kSecret[] = "0123456789abcdef-secret";
const char kSubject[] = "zentak.ev";

TEST(Seal, WhatIsSealedOpensUnchangedAndUnreadable) {
  CSeal seal(kSecret, "zentak");
  ASSERT_TRUE(seal.Valid());
  // The control-byte case passes its length of 7 because a string built from a bare literal would
  // stop at the zero byte after "a". The 70000 bytes go past what a 16-bit length could hold, and
  // the empty string shows that no text at all still makes a sealed message.
  const std::string cases[] = {"", "x", std::string("a\0b\r\n\x05\x06", 7), std::string(70000, 'w'),
                               "4:P2,7:whisper,"};
  for (const std::string& plain : cases) {
    std::string sealed = seal.Seal(kSubject, plain);
    // The overhead is the same for every length, so an empty text gives exactly kOverhead bytes.
    ASSERT_EQ(sealed.size(), plain.size() + CSeal::kOverhead);
    // Shorter texts are left out because they prove nothing: an empty string is found at position
    // 0 of anything, and a single "x" can turn up among the sealed bytes by chance.
    if (plain.size() >= 4) {
      EXPECT_EQ(sealed.find(plain), std::string::npos) << "in clear";
    }
    std::string opened;
    ASSERT_TRUE(seal.Open(kSubject, sealed, opened)) << plain.size();
    EXPECT_EQ(opened, plain);
  }
  // The same text twice seals differently (a fresh nonce each time).
  EXPECT_NE(seal.Seal(kSubject, "same"), seal.Seal(kSubject, "same"));
}

TEST(Seal, AnyChangeOrOtherKeyOrSubjectIsRefused) {
  CSeal seal(kSecret, "zentak");
  const std::string plain = "12:a chat line.";
  const std::string sealed = seal.Seal(kSubject, plain);
  // The ciphertext starts after 3 bytes of magic and 12 of nonce, at offset 15. The cases below
  // rely on this layout: "nonce" flips a bit at offset 5, "ciphertext" one at offset 15 and "tag"
  // one in the last byte.
  const size_t body = 3 + 12;
  // Each entry spoils the sealed message in one way. "too short" is one byte under the overhead,
  // less than even an empty text seals to, so Open has to check the size before it splits the
  // message.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"magic", "ZS2" + sealed.substr(3)},
      {"nonce", sealed.substr(0, 5) + char(sealed[5] ^ 1) + sealed.substr(6)},
      {"ciphertext", sealed.substr(0, body) + char(sealed[body] ^ 0x80) + sealed.substr(body + 1)},
      {"tag", sealed.substr(0, sealed.size() - 1) + char(sealed.back() ^ 1)},
      {"cut", sealed.substr(0, sealed.size() - 1)},
      {"added", sealed + "x"},
      {"too short", sealed.substr(0, CSeal::kOverhead - 1)},
      {"clear", plain},
      {"empty", ""},
  };
  // Starts filled so that the first refusal shows Open emptying it. A caller that overlooks the
  // result then finds no text, neither old nor half opened.
  std::string opened = "untouched";
  for (const Case& c : cases) {
    EXPECT_FALSE(seal.Open(kSubject, c.data, opened)) << c.what;
    EXPECT_TRUE(opened.empty()) << c.what;
  }
  // One setting differs in each entry, and the secrets differ only in the case of the last letter.
  // In the third the key settings are the same, so the refusal shows that the subject is bound
  // into the seal.
  struct Other {
    const char* what;
    std::string secret, prefix, subject;
  } others[] = {
      {"other secret", "0123456789abcdef-secreT", "zentak", kSubject},
      {"other installation", kSecret, "zentak2", kSubject},
      {"other subject", kSecret, "zentak", "zentak.records"},
  };
  for (const Other& o : others) {
    CSeal other(o.secret, o.prefix);
    EXPECT_FALSE(other.Open(o.subject, sealed, opened)) << o.what;
  }
  CSeal same(kSecret, "zentak");  // another node with the same settings opens it
  EXPECT_TRUE(same.Open(kSubject, sealed, opened));
}

TEST(Seal, ASecretUnderSixteenBytesSealsNothing) {
  // The second secret is 15 bytes, one under the limit, and the 16-byte one at the end of the test
  // is the shortest that counts as valid.
  for (const char* secret : {"", "fifteen-bytes!!"}) {
    CSeal seal(secret, "zentak");
    EXPECT_FALSE(seal.Valid()) << secret;
    // Without a usable key Seal gives back an empty string, not the plain text, so nothing can go
    // out in clear by this route.
    EXPECT_EQ(seal.Seal(kSubject, "x"), "") << secret;
    std::string opened;
    // The message is sealed properly with a good key, so it is the opener's short secret that has
    // it refused.
    EXPECT_FALSE(seal.Open(kSubject, CSeal(kSecret, "zentak").Seal(kSubject, "x"), opened));
  }
  EXPECT_TRUE(CSeal("sixteen-bytes-ok", "zentak").Valid());
}

TEST(ReplayWindow, EachSequenceIsTakenOnceWithinTheWindow) {
  CReplayWindow window;
  const uint64_t w = CReplayWindow::kWidth;
  // The steps share one window and build on each other, so their order matters. Once 10 + w is
  // taken, the window covers 11 to 10 + w: 10 is just outside, 11 is inside but already taken, and
  // 500 is inside and new. Number 8 was never taken, yet it is refused, because below the window
  // new and repeated numbers can't be told apart. Number 9 passes early on because the first
  // number seen sets no lower limit.
  struct Step {
    const char* what;
    const char* sender;
    uint64_t sequence;
    bool taken;
  } steps[] = {
      {"first", "a", 10, true},
      {"again", "a", 10, false},
      {"ahead", "a", 12, true},
      {"a little behind", "a", 11, true},
      {"that again", "a", 11, false},
      {"below the first", "a", 9, true},
      {"another sender", "b", 10, true},
      {"the window moves", "a", 10 + w, true},
      {"taken, now just outside", "a", 10, false},
      {"taken, at the far edge", "a", 11, false},
      {"never taken, outside", "a", 8, false},
      {"never taken, inside", "a", 500, true},
      {"a jump past the width", "a", 10 + w + 5000, true},
      {"then far behind", "a", 10 + w, false},
      {"just behind the jump", "a", 9 + w + 5000, true},
      {"the other sender keeps its own", "b", 11, true},
  };
  for (const Step& s : steps) EXPECT_EQ(window.Take(s.sender, s.sequence), s.taken) << s.what;
}

TEST(ReplayWindow, SendersAreBounded) {
  CReplayWindow window;
  // Every sender is new, so each Take succeeds even when the table is full. With 500 more than
  // fit, 500 earlier senders have to be forgotten.
  for (size_t i = 0; i < CReplayWindow::kSenders + 500; ++i)
    EXPECT_TRUE(window.Take("s" + std::to_string(i), 1));
  EXPECT_EQ(window.Senders(), CReplayWindow::kSenders);
  // The most recent ones are still remembered.
  EXPECT_FALSE(window.Take("s" + std::to_string(CReplayWindow::kSenders + 499), 1));
}

// Builds the plain text of an envelope by hand, sealed with the cluster's key.
std::string Handmade(const std::string& node, const std::string& instance, long long sequence,
                     long long time, const std::string& payload) {
  // The header is node, instance, sequence and time in that order, with the payload appended as it
  // is. As the seal is genuine, a refusal in the test below comes from the envelope's own checks
  // and not from the seal.
  CSeal seal(kSecret, "zentak");
  return seal.Seal(kSubject,
                   CWireWriter().Add(node).Add(instance).Add(sequence).Add(time).Text() + payload);
}

TEST(Envelope, AMessageIsTakenOnceInItsTimeFromAWellFormedSender) {
  const long long now = 1700000000000LL;
  CEnvelope sender(kSecret, "zentak", "node1", "0123456789abcdef");
  CEnvelope receiver(kSecret, "zentak", "node2", "fedcba9876543210");
  const std::string payload = CWireWriter().Add("P2").Add("大厅").Text();
  // Both messages have the same payload and time, so only the sender's own numbering tells them
  // apart. Opening the second one first shows that a late message is still taken.
  std::string first = sender.Wrap(kSubject, payload, now);
  std::string second = sender.Wrap(kSubject, payload, now);
  COpenedMessage m;
  ASSERT_TRUE(receiver.Unwrap(kSubject, second, now, m));
  EXPECT_EQ(m.node, "node1");
  EXPECT_EQ(m.instance, "0123456789abcdef");
  EXPECT_EQ(m.payload, payload);
  EXPECT_TRUE(receiver.Unwrap(kSubject, first, now, m)) << "out of order, in the window";
  EXPECT_FALSE(receiver.Unwrap(kSubject, first, now, m)) << "replayed";
  EXPECT_FALSE(receiver.Unwrap(kSubject, second, now, m)) << "replayed";
  // A new message is wrapped here and in the next check, since the earlier ones would be refused
  // as replays whatever the subject or key.
  EXPECT_FALSE(receiver.Unwrap("zentak.records", sender.Wrap(kSubject, payload, now), now, m))
      << "moved to another subject";
  EXPECT_FALSE(CEnvelope("another-secret-16b", "zentak", "n", "00")
                   .Unwrap(kSubject, sender.Wrap(kSubject, payload, now), now, m));

  const long long window = CEnvelope::kTimeWindowMs;
  // Each message from node3 has its own sequence number, so none is refused as a repeat of
  // another. The time limit is inclusive: exactly now - window passes and one millisecond older
  // does not. Node ids end at 64 bytes in the same way.
  struct Case {
    const char* what;
    std::string data;
    bool taken;
  } cases[] = {
      {"in time", Handmade("node3", "0a", 1, now, payload), true},
      {"at the window's edge", Handmade("node3", "0a", 2, now - window, payload), true},
      {"too old", Handmade("node3", "0a", 3, now - window - 1, payload), false},
      {"from the future", Handmade("node3", "0a", 4, now + window + 1, payload), false},
      {"negative time", Handmade("node3", "0a", 5, -1, payload), false},
      {"negative sequence", Handmade("node3", "0a", -5, now, payload), false},
      {"line feed in the node id",
       Handmade("node\r\nCluster: peer x joined", "0a", 6, now, payload), false},
      {"space in the node id", Handmade("node 3", "0a", 7, now, payload), false},
      {"empty node id", Handmade("", "0a", 8, now, payload), false},
      {"long node id", Handmade(std::string(65, 'n'), "0a", 9, now, payload), false},
      {"longest node id", Handmade(std::string(64, 'n'), "0a", 10, now, payload), true},
      {"instance not hex", Handmade("node3", "0A;", 11, now, payload), false},
      {"no kind", Handmade("node3", "0a", 12, now, ""), false},
      {"payload not wire", Handmade("node3", "0a", 13, now, "5:ab,"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(receiver.Unwrap(kSubject, c.data, now, m), c.taken) << c.what;
  EXPECT_FALSE(receiver.Unwrap(kSubject, std::string(CEnvelope::kMaxMessage + 1, 'x'), now, m));
}

TEST(Envelope, NodeIds) {
  // Letters, digits, dash, dot and underscore pass, from 1 to 64 bytes. The refused characters
  // would break up text that carries the id, such as a log line or the "bob:n1" form in which
  // users see names.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{"node1", true},
               {"m-2.east_1", true},
               {"", false},
               {"a b", false},
               {"a\nb", false},
               {"a:b", false},
               {"<b>", false},
               {"a\"b", false},
               {"节点", false},
               {std::string(64, 'x'), true},
               {std::string(65, 'x'), false}};
  for (const Case& c : cases) EXPECT_EQ(ValidNodeId(c.id), c.valid) << c.id;
}

}  // namespace
