// Applying a qualified configuration: the checks that refuse before anything
// is written, the applied and stored outcome, the trial run, and the put-back
// of every written value when a write, its verification or the storing fails.
#include <gtest/gtest.h>

#include <limits>

#include "elevation-protocol/rollback.h"
#include "qualified_fixture.h"

namespace qualified_test {
namespace {

const std::string kApplied = "qualified_configuration_verified:" + kDigest + ":4";
const std::string kTrialDone = "qualified_configuration_verified_and_restored:" + kDigest + ":4";
const std::string kAuthInvalid = "refused: qualified configuration authorization is invalid";
const std::string kBadTarget = "refused: qualified configuration contains a protected or invalid target";

class QualifiedApplyTest : public FourValuesTest {
 protected:
  // Prior values at `big` (16384 bytes) and beside it (sized so that the
  // stored document is `document_bytes` long), and operations changing both.
  void set_up_document_of(const RegistryTarget& big, std::size_t document_bytes,
                          std::vector<QualifiedRegistryOperation>& ops) {
    auto doc = [&](const std::string& name, std::size_t n) {
      const std::vector<elevation::QualifiedRollbackItem> items = {
          {big.subkey, big.name, true, platform::kRegBinary, std::string(2 * 16384, 'a')},
          {big.subkey, name, true, platform::kRegBinary, std::string(2 * n, 'b')},
      };
      return elevation::rollback_items_to_json(items).size();
    };
    const std::size_t base = doc("x", 0);
    ASSERT_LT(base, document_bytes);
    const std::string name = (document_bytes - base) % 2 == 0 ? "x" : "xy";
    const std::size_t n = (document_bytes - doc(name, 0)) / 2;
    ASSERT_EQ(doc(name, n), document_bytes);
    put(big, actions::registry_binary(std::vector<std::uint8_t>(16384, 0xaa)));
    put({big.subkey, name}, actions::registry_binary(std::vector<std::uint8_t>(n, 0xbb)));
    ops = {set_dword(big.subkey, big.name, "1"), set_dword(big.subkey, name, "2")};
  }
};

TEST_F(QualifiedApplyTest, AppliesEveryOperationAndStoresThePriorStateSealed) {
  EXPECT_EQ(apply(four_ops()), answer_of(true, kApplied));
  EXPECT_EQ(now(), (std::vector<RegistrySnapshot>{
                       existing(actions::registry_dword(7)), existing(actions::registry_sz("hello")), {}, {}}));

  auto entry = stored_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, platform::kRegBinary);
  EXPECT_EQ(std::string(entry->bytes.begin(), entry->bytes.end()).find("KxQualified"), std::string::npos);
  auto document = elev::load_rollback_document(kDigest);
  ASSERT_TRUE(document.ok()) << document.error().text;
  EXPECT_EQ(
      *document,
      R"([{"subkey":"SOFTWARE\\KxQualified\\App","name":"Level","existed":true,"typ":4,"bytes_hex":"01000000"},)"
      R"({"subkey":"SOFTWARE\\KxQualified\\App","name":"Title","existed":false,"typ":0,"bytes_hex":""},)"
      R"({"subkey":"SOFTWARE\\KxQualified\\Other","name":"Obsolete","existed":true,"typ":1,"bytes_hex":"6f006c0064000000"},)"
      R"({"subkey":"SOFTWARE\\KxQualified\\Other","name":"NeverThere","existed":false,"typ":0,"bytes_hex":""}])");
}

TEST_F(QualifiedApplyTest, TrialRunWritesThenPutsEverythingBackAndStoresNothing) {
#ifndef _WIN32  // planned faults exist only in the stand-in registry
  // Planned no-op faults that count the write of A and its put-back.
  fault(Call::SetValue, kA, 1, FaultAction::Fail, 0);
  fault(Call::SetValue, kA, 2, FaultAction::Fail, 0);
#endif
  EXPECT_EQ(apply(four_ops(), true), answer_of(true, kTrialDone));
#ifndef _WIN32
  EXPECT_EQ(unfired(), 0u);
#endif
  EXPECT_EQ(now(), prior);
  EXPECT_FALSE(stored_entry());
}

TEST_F(QualifiedApplyTest, AuthorizationOutsideItsRulesIsRefusedBeforeAnyRead) {
  struct Case {
    std::string why, digest;
    std::int64_t expires;
    std::size_t ops;
  } cases[] = {
      {"uppercase digest", "3F786850E387550FDAB836ED7E6DC881DE23001B3F786850E387550FDAB836ED", kNow, 1},
      {"one uppercase letter", "3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836eD", kNow, 1},
      {"63 characters", kDigest.substr(1), kNow, 1},
      {"65 characters", kDigest + "0", kNow, 1},
      {"not hexadecimal", std::string(63, 'a') + "g", kNow, 1},
      {"expired", kDigest, kNow - 61, 1},
      {"too far ahead", kDigest, kNow + 1201, 1},
      {"smallest expiry", kDigest, std::numeric_limits<std::int64_t>::min(), 1},
      {"largest expiry", kDigest, std::numeric_limits<std::int64_t>::max(), 1},
      {"no operations", kDigest, kNow, 0},
      {"33 operations", kDigest, kNow, 33},
  };
#ifndef _WIN32  // planned faults exist only in the stand-in registry
  fault(Call::Open, kA.subkey, std::nullopt, 1, FaultAction::Fail, 0);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<QualifiedRegistryOperation> ops;
    for (std::size_t i = 0; i < c.ops; ++i) ops.push_back(set_dword(kA.subkey, "v" + std::to_string(i), "1"));
    EXPECT_EQ(apply(ops, false, c.digest, c.expires), answer_of(false, kAuthInvalid));
  }
#ifndef _WIN32
  EXPECT_EQ(unfired(), 1u);
#endif
  EXPECT_EQ(snap(kA), prior[0]);
}

TEST_F(QualifiedApplyTest, EdgesOfTheAuthorizationAreAccepted) {
  std::vector<QualifiedRegistryOperation> ops;
  for (int i = 0; i < 32; ++i) ops.push_back(set_dword(kA.subkey, "v" + std::to_string(i), std::to_string(i)));
  EXPECT_EQ(apply(ops, true, kDigest, kNow - 60).message,
            "qualified_configuration_verified_and_restored:" + kDigest + ":32");
  EXPECT_EQ(apply(ops, false, kDigest, kNow + 1200),
            answer_of(true, "qualified_configuration_verified:" + kDigest + ":32"));
  EXPECT_EQ(snap({kA.subkey, "v31"}), existing(actions::registry_dword(31)));
}

TEST_F(QualifiedApplyTest, ProtectedOrMalformedTargetsAreRefusedWithNothingWritten) {
  struct Case {
    std::string subkey, name;
  } cases[] = {
      {"SOFTWARE/Policies/Microsoft/Windows Defender/Spynet", "SubmitSamplesConsent"},
      {"software\\POLICIES\\microsoft\\WindowsFirewall\\DomainProfile", "EnableFirewall"},
      {"Software\\Policies\\Microsoft\\FVE", "UseAdvancedStartup"},
      {"SOFTWARE/Microsoft/Windows/CurrentVersion/Policies/System", "EnableLUA"},
      {"SOFTWARE\\CorvaneTools", "Anything"},
      {"SOFTWARE\\Corvane\\QualifiedRollbacks", kDigest},
      {"", "v"},
      {"SOFTWARE\\" + std::string(504, 'k'), "v"},
      {kA.subkey, ""},
      {kA.subkey, std::string(257, 'n')},
      {"SOFTWARE\\Kx\nOther", "v"},
      {"SOFTWARE\\Kx\rOther", "v"},
      {"SOFTWARE\\Kx*", "v"},
      {"SOFTWARE\\Kx?", "v"},
      {kA.subkey, "line\nbreak"},
      {kA.subkey, "line\rbreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey + " / " + c.name);
    EXPECT_EQ(apply({set_dword(kA.subkey, kA.name, "9"), set_dword(c.subkey, c.name, "1")}),
              answer_of(false, kBadTarget));
  }
  EXPECT_EQ(now(), prior);
  EXPECT_FALSE(stored_entry());
}

TEST_F(QualifiedApplyTest, LongestTargetsAndStarsInNamesAreAccepted) {
  const std::string subkey = "SOFTWARE\\" + std::string(250, 'k') + "\\" + std::string(252, 'm');
  ASSERT_EQ(subkey.size(), 512u);
  const std::string name = std::string(255, 'n') + "*";
  EXPECT_TRUE(apply({set_dword(subkey, name, "5")}).ok);
  EXPECT_EQ(snap({subkey, name}), existing(actions::registry_dword(5)));
}

TEST_F(QualifiedApplyTest, TargetsDifferingOnlyInCaseOrSlashesAreDuplicates) {
  EXPECT_EQ(apply({set_dword(kA.subkey, kA.name, "2"), set_dword("software/kxqualified/APP", "LEVEL", "3")}),
            answer_of(false, "refused: qualified configuration contains a duplicate target"));
  EXPECT_EQ(apply({delete_value(kC.subkey, kC.name), delete_value("SOFTWARE\\KxQualified/other", "obsolete")}),
            answer_of(false, "refused: qualified configuration contains a duplicate target"));
  EXPECT_EQ(now(), prior);
}

TEST_F(QualifiedApplyTest, ValuesAreCheckedByKind) {
  const std::string dword_refused = "refused: qualified DWORD value is invalid";
  const std::string string_refused = "refused: qualified string value is invalid";
  struct Case {
    QualifiedRegistryOperation op;
    std::string refusal;
  } cases[] = {
      {set_dword(kA.subkey, kA.name, " 42"), dword_refused},
      {set_dword(kA.subkey, kA.name, "42 "), dword_refused},
      {set_dword(kA.subkey, kA.name, "-1"), dword_refused},
      {set_dword(kA.subkey, kA.name, "0x10"), dword_refused},
      {set_dword(kA.subkey, kA.name, "4294967296"), dword_refused},
      {set_dword(kA.subkey, kA.name, ""), dword_refused},
      {set_dword(kA.subkey, kA.name, "+"), dword_refused},
      {set_string(kB.subkey, kB.name, std::string(4097, 's')), string_refused},
      {set_string(kB.subkey, kB.name, std::string("a\0b", 3)), string_refused},
      {delete_value(kC.subkey, kC.name, "x"), "refused: qualified delete must not carry a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.value.substr(0, 20));
    EXPECT_EQ(apply({set_dword(kD.subkey, kD.name, "1"), c.op}), answer_of(false, c.refusal));
  }
  EXPECT_EQ(now(), prior);

  EXPECT_TRUE(
      apply({set_dword(kA.subkey, kA.name, "+4294967295"), set_string(kB.subkey, kB.name, std::string(4096, 's'))}).ok);
  EXPECT_EQ(snap(kA), existing(actions::registry_dword(4294967295u)));
  EXPECT_EQ(snap(kB).bytes.size(), 2u * 4096 + 2);

  EXPECT_TRUE(apply({set_string(kB.subkey, kB.name, "h\xC3\xA9\xF0\x9F\x98\x80")}).ok);
  EXPECT_EQ(snap(kB), (RegistrySnapshot{true, platform::kRegSz, {'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}}));
}

TEST_F(QualifiedApplyTest, UnreadablePriorStateRefusesWithNothingWritten) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  fault(Call::QueryInfo, kC, 1, FaultAction::Fail, 5);
  EXPECT_EQ(apply(four_ops()), answer_of(false, "refused: qualified configuration could not snapshot every target"));
  EXPECT_EQ(now(), prior);
  EXPECT_FALSE(stored_entry());
}

TEST_F(QualifiedApplyTest, FailureMidwayPutsBackEveryWrittenValue) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  const FaultCase cases[] = {
      {"write of the third refused", Call::DeleteValue, kC, FaultAction::Fail},
      {"write of the second refused", Call::SetValue, kB, FaultAction::Fail},
      {"second reads back different", Call::SetValue, kB, FaultAction::SetAfter},
      {"last write refused", Call::DeleteValue, kD, FaultAction::Fail},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.why);
    fault(c.call, c.target, 1, c.action, 5);
    EXPECT_EQ(apply(four_ops()), answer_of(false, "qualified configuration failed verification and was restored"));
    EXPECT_EQ(unfired(), 0u);
    EXPECT_EQ(now(), prior);
    EXPECT_FALSE(stored_entry());
  }
}

TEST_F(QualifiedApplyTest, EveryValueIsTriedWhenOnePutBackFails) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  fault(Call::DeleteValue, kC, 1);  // the third write fails
  fault(Call::DeleteValue, kB, 1);  // putting B back (it did not exist) fails
  EXPECT_EQ(apply(four_ops()),
            answer_of(false, "qualified configuration failed verification and restoration verification failed"));
  EXPECT_EQ(snap(kA), prior[0]);
  EXPECT_EQ(snap(kB), existing(actions::registry_sz("hello")));
  EXPECT_EQ(snap(kC), prior[2]);
}

// The trial's put-back goes on after a failure: nothing was stored, so a
// value it skipped would be left changed with its prior state known nowhere.
TEST_F(QualifiedApplyTest, TrialPutBackTriesEveryValueAfterAFailure) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  fault(Call::SetValue, kC, 1);  // putting C back (it existed) fails; it is put back before A and B
  EXPECT_EQ(apply(four_ops(), true), answer_of(false, "qualified configuration rollback verification failed"));
  EXPECT_EQ(snap(kA), prior[0]);
  EXPECT_EQ(snap(kB), prior[1]);
  EXPECT_EQ(snap(kC), RegistrySnapshot{});
  EXPECT_FALSE(stored_entry());
}

TEST_F(QualifiedApplyTest, StoringFailurePutsEverythingBack) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  const std::string restored = "qualified configuration could not preserve rollback and was restored: ";
  struct Case {
    std::string why;
    Call call;
    std::optional<std::string> name;
    std::uint32_t code;
    std::string error;
  } cases[] = {
      {"store key", Call::Create, std::nullopt, 5, "could not open protected rollback storage: 5"},
      {"store value", Call::SetValue, kDigest, 1016, "could not persist protected rollback snapshot: 1016"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fault(c.call, std::string(elev::kQualifiedRollbackStoreKey), c.name, 1, FaultAction::Fail, c.code);
    EXPECT_EQ(apply(four_ops()), answer_of(false, restored + c.error));
    EXPECT_EQ(unfired(), 0u);
    EXPECT_EQ(now(), prior);
    EXPECT_FALSE(stored_entry());
  }

  fault(Call::Create, std::string(elev::kQualifiedRollbackStoreKey), std::nullopt, 1);
  fault(Call::SetValue, kA, 2);  // putting A back fails
  EXPECT_EQ(apply(four_ops()), answer_of(false,
                                         "qualified configuration could not preserve rollback and restoration "
                                         "verification failed: could not open protected rollback storage: 5"));
  EXPECT_EQ(snap(kA), existing(actions::registry_dword(7)));
  EXPECT_EQ(snap(kC), prior[2]);
}

TEST_F(QualifiedApplyTest, SealingFailureIsReportedWithTheSystemText) {
  KX_SKIP_ON_WINDOWS("the machine key file of the DPAPI stand-in");
  ASSERT_TRUE(platform::protect_machine_data({}, {}).ok());  // makes the machine key
  std::filesystem::permissions(sandbox.dir() / "dpapi" / "machine.key", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  auto r = apply(four_ops());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.starts_with(
      "qualified configuration could not preserve rollback and was restored: could not protect rollback snapshot: "))
      << r.message;
  EXPECT_EQ(now(), prior);
}

TEST_F(QualifiedApplyTest, FailedApplyLeavesAnEarlierEntryOfTheDigestAlone) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  ASSERT_TRUE(apply({set_dword(kD.subkey, kD.name, "1")}).ok);
  auto before = stored_entry();
  ASSERT_TRUE(before);
  fault(Call::SetValue, kA, 1);
  EXPECT_FALSE(apply(four_ops()).ok);
  fault(Call::Create, std::string(elev::kQualifiedRollbackStoreKey), std::nullopt, 1);
  EXPECT_FALSE(apply(four_ops()).ok);
  EXPECT_TRUE(apply(four_ops(), true).ok);
  EXPECT_EQ(stored_entry()->bytes, before->bytes);
}

TEST_F(QualifiedApplyTest, DocumentOfExactlyTheLimitIsStored) {
  std::vector<QualifiedRegistryOperation> ops;
  set_up_document_of({"SOFTWARE\\KxQualified\\Big", "Blob"}, elev::kMaxRollbackDocumentBytes, ops);
  EXPECT_EQ(apply(ops), answer_of(true, "qualified_configuration_verified:" + kDigest + ":2"));
  auto document = elev::load_rollback_document(kDigest);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document->size(), elev::kMaxRollbackDocumentBytes);
}

TEST_F(QualifiedApplyTest, DocumentOneByteOverTheLimitPutsEverythingBack) {
  const RegistryTarget big{"SOFTWARE\\KxQualified\\Big", "Blob"};
  std::vector<QualifiedRegistryOperation> ops;
  set_up_document_of(big, elev::kMaxRollbackDocumentBytes + 1, ops);
  const RegistrySnapshot big_before = snap(big);
  EXPECT_EQ(apply(ops), answer_of(false,
                                  "qualified configuration could not preserve rollback and was restored: rollback "
                                  "snapshot exceeds protected storage limit"));
  EXPECT_EQ(snap(big), big_before);
  EXPECT_FALSE(stored_entry());
}

// A prior value larger than a rollback may put back is not stored: the change
// would otherwise be kept with no usable way back.
TEST_F(QualifiedApplyTest, PriorValueTooLargeToRollBackIsNotKept) {
  const RegistryTarget big{"SOFTWARE\\KxQualified\\Big", "Blob"};
  put(big, actions::registry_binary(std::vector<std::uint8_t>(16385, 0x11)));
  const RegistrySnapshot before = snap(big);
  EXPECT_EQ(apply({set_dword(big.subkey, big.name, "1")}),
            answer_of(false,
                      "qualified configuration could not preserve rollback and was restored: rollback snapshot "
                      "exceeds protected storage limit"));
  EXPECT_EQ(snap(big), before);
  EXPECT_EQ(apply({set_dword(big.subkey, big.name, "1")}, true).ok, true);

  put(big, actions::registry_binary(std::vector<std::uint8_t>(16384, 0x11)));
  EXPECT_TRUE(apply({set_dword(big.subkey, big.name, "1")}).ok);
  EXPECT_TRUE(rollback().ok);
}

}  // namespace
}  // namespace qualified_test
