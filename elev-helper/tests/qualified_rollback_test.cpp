// Rolling a qualified configuration back from its protected snapshot: every
// prior state put back, the refusals for a missing, altered or implausible
// snapshot with nothing changed, and the return to the current state when a
// put-back fails midway.
#include <gtest/gtest.h>

#include <limits>

#include "common/hex.h"
#include "elevation-protocol/rollback.h"
#include "qualified_fixture.h"

namespace qualified_test {
namespace {

const std::string kRolledBack = "qualified_configuration_rollback_verified:" + kDigest + ":4";
const std::string kMidwayFailure =
    "qualified rollback failed verification; already-restored targets were returned to their current state";

elevation::QualifiedRollbackItem item(const RegistryTarget& t, bool existed, std::uint32_t typ, std::string hex) {
  return {t.subkey, t.name, existed, typ, std::move(hex)};
}

class QualifiedRollbackTest : public FourValuesTest {
 protected:
  // Applies the four operations and stores their prior state.
  void apply_four() { ASSERT_TRUE(apply(four_ops()).ok); }
  // Stores `items` (or `document` as it is) under the digest, as an apply would.
  void store(const std::vector<elevation::QualifiedRollbackItem>& items) {
    store_document(elevation::rollback_items_to_json(items));
  }
  void store_document(const std::string& document) {
    auto s = elev::store_rollback_document(kDigest, document);
    ASSERT_TRUE(s.ok()) << s.error().text;
  }
};

TEST_F(QualifiedRollbackTest, PutsBackEveryPriorStateAndCanBeRepeated) {
  apply_four();
  put(kD, actions::registry_sz("appeared later"));
  put(kA, actions::registry_dword(8));
  EXPECT_EQ(rollback(), answer_of(true, kRolledBack));
  EXPECT_EQ(now(), prior);

  put(kB, actions::registry_dword(3));
  EXPECT_EQ(rollback(), answer_of(true, kRolledBack));
  EXPECT_EQ(now(), prior);
  EXPECT_TRUE(stored_entry());
}

TEST_F(QualifiedRollbackTest, LaterApplyOfTheSameDigestReplacesTheSnapshot) {
  apply_four();
  ASSERT_TRUE(apply({set_dword(kA.subkey, kA.name, "9")}).ok);
  EXPECT_EQ(rollback(), answer_of(true, "qualified_configuration_rollback_verified:" + kDigest + ":1"));
  EXPECT_EQ(snap(kA), existing(actions::registry_dword(7)));
}

TEST_F(QualifiedRollbackTest, AuthorizationOutsideItsRulesIsRefused) {
  apply_four();
  const auto changed = now();
  struct Case {
    std::string why, digest;
    std::int64_t expires;
  } cases[] = {
      {"uppercase digest", "3F786850E387550FDAB836ED7E6DC881DE23001B3F786850E387550FDAB836ED", kNow},
      {"short digest", kDigest.substr(0, 63), kNow},
      {"expired", kDigest, kNow - 61},
      {"too far ahead", kDigest, kNow + 1201},
      {"largest expiry", kDigest, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(rollback(c.digest, c.expires), answer_of(false, "refused: qualified rollback authorization is invalid"));
  }
  EXPECT_EQ(now(), changed);
  EXPECT_TRUE(rollback(kDigest, kNow - 60).ok);
}

TEST_F(QualifiedRollbackTest, MissingStoreOrEntryIsRefused) {
  EXPECT_EQ(rollback(), answer_of(false, "refused: no protected rollback snapshot exists for this qualification"));
  apply_four();
  const auto changed = now();
  EXPECT_EQ(rollback(kOtherDigest), answer_of(false, "refused: protected rollback snapshot metadata is invalid"));
  EXPECT_EQ(now(), changed);
}

TEST_F(QualifiedRollbackTest, EntryOfTheWrongTypeOrSizeIsRefused) {
  const std::string refusal = "refused: protected rollback snapshot metadata is invalid";
  struct Case {
    std::string why;
    std::uint32_t type;
    std::size_t size;
  } cases[] = {
      {"REG_SZ", platform::kRegSz, 100},
      {"REG_NONE", platform::kRegNone, 100},
      {"empty", platform::kRegBinary, 0},
      {"over 64 KiB", platform::kRegBinary, elev::kMaxStoredRollbackBytes + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put_entry(kDigest, c.type, std::vector<std::uint8_t>(c.size, 1));
    EXPECT_EQ(rollback(), answer_of(false, refusal));
  }
  put_entry(kDigest, platform::kRegBinary, std::vector<std::uint8_t>(elev::kMaxStoredRollbackBytes, 1));
  EXPECT_TRUE(rollback().message.starts_with("refused: could not open rollback snapshot: "));
}

TEST_F(QualifiedRollbackTest, UnreadableEntryIsRefused) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  apply_four();
  fault(Call::QueryData, std::string(elev::kQualifiedRollbackStoreKey), kDigest, 1);
  EXPECT_EQ(rollback(), answer_of(false, "refused: could not read protected rollback snapshot"));
}

TEST_F(QualifiedRollbackTest, AlteredOrMovedSnapshotDoesNotOpenAndNothingChanges) {
  apply_four();
  const auto changed = now();
  const std::vector<std::uint8_t> sealed = stored_entry()->bytes;
  for (std::size_t i : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    SCOPED_TRACE(i);
    auto altered = sealed;
    altered[i] ^= 0x01;
    put_entry(kDigest, platform::kRegBinary, altered);
    auto r = rollback();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with("refused: could not open rollback snapshot: ")) << r.message;
    EXPECT_EQ(now(), changed);
  }
  // Sealed for one digest, it does not open under another.
  put_entry(kOtherDigest, platform::kRegBinary, sealed);
  EXPECT_TRUE(rollback(kOtherDigest).message.starts_with("refused: could not open rollback snapshot: "));
  EXPECT_EQ(now(), changed);
}

TEST_F(QualifiedRollbackTest, MalformedSnapshotsAreRefusedWithNothingWritten) {
  const auto valid = item(kA, true, platform::kRegDword, "05000000");
  const std::string malformed = "refused: protected rollback snapshot is malformed";
  const std::string bad_count = "refused: protected rollback snapshot has an invalid operation count";
  const std::string bad_bytes = "refused: protected rollback snapshot contains invalid bytes";
  const std::string bad_target = "refused: protected rollback snapshot contains an invalid target";
  std::vector<elevation::QualifiedRollbackItem> too_many;
  for (int i = 0; i < 33; ++i) too_many.push_back(item({kA.subkey, "v" + std::to_string(i)}, false, 0, ""));
  const std::string valid_json = elevation::rollback_items_to_json(std::vector{valid});
  const std::string valid_object = valid_json.substr(1, valid_json.size() - 2);

  struct Case {
    std::string why, document, refusal;
  } cases[] = {
      {"not JSON", "not json", malformed},
      {"object", valid_object, malformed},
      {"unknown key", "[" + valid_object.substr(0, valid_object.size() - 1) + R"(,"extra":1}])", malformed},
      {"missing key", R"([{"subkey":"SOFTWARE\\K","name":"v","existed":false,"typ":0}])", malformed},
      {"typ beyond 32 bits", R"([{"subkey":"SOFTWARE\\K","name":"v","existed":true,"typ":4294967296,"bytes_hex":""}])",
       malformed},
      {"empty list", "[]", bad_count},
      {"33 items", elevation::rollback_items_to_json(too_many), bad_count},
      {"odd hex", elevation::rollback_items_to_json(std::vector{valid, item(kB, true, 1, "abc")}), bad_bytes},
      {"non-hex", elevation::rollback_items_to_json(std::vector{valid, item(kB, true, 1, "zz")}), bad_bytes},
      {"absent with a type", elevation::rollback_items_to_json(std::vector{valid, item(kB, false, 4, "")}), bad_target},
      {"absent with bytes", elevation::rollback_items_to_json(std::vector{valid, item(kB, false, 0, "00")}),
       bad_target},
      {"over 16 KiB",
       elevation::rollback_items_to_json(std::vector{valid, item(kB, true, 3, std::string(2 * 16385, 'f'))}),
       bad_target},
      {"protected place",
       elevation::rollback_items_to_json(
           std::vector{valid, item({"SOFTWARE/Policies/Microsoft/FVE", "x"}, false, 0, "")}),
       bad_target},
      {"wildcard", elevation::rollback_items_to_json(std::vector{valid, item({"SOFTWARE\\*", "x"}, false, 0, "")}),
       bad_target},
      {"duplicate",
       elevation::rollback_items_to_json(std::vector{valid, item({"software/kxqualified/app", "LEVEL"}, false, 0, "")}),
       bad_target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    store_document(c.document);
    EXPECT_EQ(rollback(), answer_of(false, c.refusal));
    EXPECT_EQ(now(), prior);
  }
}

TEST_F(QualifiedRollbackTest, LargestStoredValueIsPutBack) {
  const std::vector<std::uint8_t> bytes(16384, 0x5a);
  store({item(kA, true, platform::kRegBinary, common::hex_encode(bytes)), item(kC, false, 0, "")});
  EXPECT_EQ(rollback(), answer_of(true, "qualified_configuration_rollback_verified:" + kDigest + ":2"));
  EXPECT_EQ(snap(kA), (RegistrySnapshot{true, platform::kRegBinary, bytes}));
  EXPECT_EQ(snap(kC), RegistrySnapshot{});
}

TEST_F(QualifiedRollbackTest, UppercaseHexIsAccepted) {
  store({item(kA, true, platform::kRegDword, "0A0B0C0D")});
  EXPECT_TRUE(rollback().ok);
  EXPECT_EQ(snap(kA), (RegistrySnapshot{true, platform::kRegDword, {0x0a, 0x0b, 0x0c, 0x0d}}));
}

TEST_F(QualifiedRollbackTest, UnreadableCurrentStateIsRefusedWithNothingWritten) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  apply_four();
  const auto changed = now();
  fault(Call::QueryInfo, kC, 1);
  EXPECT_EQ(rollback(), answer_of(false, "refused: could not snapshot current state before rollback"));
  EXPECT_EQ(now(), changed);
}

TEST_F(QualifiedRollbackTest, FailedPutBackReturnsEarlierTargetsToTheirCurrentState) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  apply_four();
  const auto changed = now();
  const FaultCase cases[] = {
      {"third put-back refused", Call::SetValue, kC, FaultAction::Fail},
      {"third reads back different", Call::SetValue, kC, FaultAction::SetAfter},
      {"last put-back refused", Call::DeleteValue, kD, FaultAction::Fail},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.why);
    fault(c.call, c.target, 1, c.action, 5);
    EXPECT_EQ(rollback(), answer_of(false, kMidwayFailure));
    EXPECT_EQ(unfired(), 0u);
    EXPECT_EQ(snap(kA), changed[0]);
    EXPECT_EQ(snap(kB), changed[1]);
  }
  EXPECT_EQ(snap(kC), (RegistrySnapshot{true, platform::kRegNone, {}}));  // as the altered read-back left it
  // The entry stays, and a later rollback completes.
  EXPECT_EQ(rollback(), answer_of(true, kRolledBack));
  EXPECT_EQ(now(), prior);
}

}  // namespace
}  // namespace qualified_test
