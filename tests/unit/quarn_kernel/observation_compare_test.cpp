// Comparison records of two observation bundles and of two binaries.
#include <gtest/gtest.h>

#include "observation_fixture.h"
#include "quarn_kernel/observation_compare.h"

namespace quarn::kernel {
namespace {

using namespace testing;

// Checks that comparing two observation bundles, or two binaries, yields the expected record:
// whether they are equal, the earliest phase that differs, and rows describing the mismatches. A
// test builds two fixtures, edits the rows or raw members of one, and passes both to this helper,
// which writes out the bundles at that moment, so edits have to come first. Expected digests and
// lengths are computed from the encoded rows, not typed in. If the comparison itself fails, the
// helper records a test failure and returns a default record, so the calling test carries on.
ComparisonRecord compare(const FixtureBundle& left, const FixtureBundle& right,
                         ComparisonLayer layer = ComparisonLayer::Semantic) {
  auto record = compare_observations(left.bundle(), right.bundle(), layer);
  EXPECT_TRUE(record) << (record ? "" : record.error());
  return record ? record.value() : ComparisonRecord{};
}

// Gives the whole document expected when nothing differs: keys in byte order, no spaces and one
// closing newline, so a change in key order or whitespace fails the test.
std::string equal_record(std::string_view layer) {
  return std::string(R"({"equal":true,"firstFailingPhase":null,"layer":")") + std::string(layer) +
         R"(","mismatchCount":0,"mismatches":[],"schema":"quarn.compiler.comparison/v1","truncated":false})" + "\n";
}

TEST(ObservationCompare, IdenticalBundlesAreEqual) {
  FixtureBundle f;
  for (ComparisonLayer layer :
       {ComparisonLayer::Semantic, ComparisonLayer::GeneratedSource, ComparisonLayer::Provenance}) {
    ComparisonRecord r = compare(f, f, layer);
    EXPECT_EQ(r.document, equal_record(layer_name(layer)));
    EXPECT_TRUE(r.equal);
    EXPECT_EQ(r.mismatch_count, 0u);
    EXPECT_EQ(r.first_failing_phase, std::nullopt);
  }
}

TEST(ObservationCompare, FirstFailingPhaseOnly) {
  FixtureBundle left, right;
  // Two phases differ from here on, but the record must name tokens and count one mismatch: the
  // typed difference belongs to a later phase and is left out.
  right.rows["tokens.jsonl"][2] = with(right.rows["tokens.jsonl"][2], "spelling", str("x"));
  right.rows["typed.jsonl"][0] = with(right.rows["typed.jsonl"][0], "nodeKind", str("x"));
  ComparisonRecord r = compare(left, right);
  EXPECT_FALSE(r.equal);
  EXPECT_EQ(r.first_failing_phase, "tokens");
  EXPECT_EQ(r.mismatch_count, 1u);
  std::string l = encode_jsonl(left.rows["tokens.jsonl"]), rt = encode_jsonl(right.rows["tokens.jsonl"]);
  // The changed token row has a sourceId but no nodeId, operationId or scopeId, so the stable id
  // falls back to its source, s:main.
  EXPECT_EQ(r.document,
            std::string(R"({"equal":false,"firstFailingPhase":"tokens","layer":"semantic","mismatchCount":1,)") +
                R"("mismatches":[{"kind":"bytes","leftByteLength":)" + std::to_string(l.size()) + R"(,"leftSha256":")" +
                digest_text(l) + R"(","path":"tokens.jsonl","phase":"tokens","rightByteLength":)" +
                std::to_string(rt.size()) + R"(,"rightSha256":")" + digest_text(rt) +
                R"(","stableId":"s:main"}],"schema":"quarn.compiler.comparison/v1","truncated":false})" + "\n");
}

TEST(ObservationCompare, LayersSelectTheirMembers) {
  FixtureBundle base, request, provenance;
  // A changed request must not count as a difference in either layer tried below, while a changed
  // provenance counts in the Provenance layer but not in the semantic one.
  request.rows["request.json"][0] = with(request.rows["request.json"][0], "entry", str("other.qrn"));
  provenance.rows["provenance.json"][0] = with(provenance.rows["provenance.json"][0], "engine", str("rust"));
  EXPECT_TRUE(compare(base, request).equal);
  EXPECT_TRUE(compare(base, request, ComparisonLayer::Provenance).equal);
  EXPECT_TRUE(compare(base, provenance).equal);
  ComparisonRecord r = compare(base, provenance, ComparisonLayer::Provenance);
  EXPECT_EQ(r.first_failing_phase, "provenance");
  auto rows = validate(r.document, false);  // the rows own the document `row` points into
  const JsonValue& row = rows.value().front().find("mismatches")->items()[0];
  EXPECT_EQ(row.find("path")->as_string(), "provenance.json");
  EXPECT_TRUE(row.find("stableId")->is_null());
}

TEST(ObservationCompare, MissingMemberSides) {
  FixtureBundle with_lowered, without_lowered;
  // The manifest is built from the members that remain, so this side is still a consistent bundle
  // and the comparison reports a mismatch instead of an error.
  without_lowered.rows.erase("lowered.jsonl");
  std::string bytes = encode_jsonl(with_lowered.rows["lowered.jsonl"]);
  ComparisonRecord r = compare(without_lowered, with_lowered);
  EXPECT_EQ(r.first_failing_phase, "lowered");
  // The absent side gets a null length and digest. The stable id is null too, although rows on the
  // present side do carry ids.
  EXPECT_EQ(r.document.substr(r.document.find("\"mismatches\"")),
            std::string(R"("mismatches":[{"kind":"missing-left","leftByteLength":null,"leftSha256":null,)") +
                R"("path":"lowered.jsonl","phase":"lowered","rightByteLength":)" + std::to_string(bytes.size()) +
                R"(,"rightSha256":")" + digest_text(bytes) +
                R"(","stableId":null}],"schema":"quarn.compiler.comparison/v1","truncated":false})" + "\n");
  ComparisonRecord back = compare(with_lowered, without_lowered);
  EXPECT_NE(back.document.find(R"("kind":"missing-right")"), std::string::npos);
  EXPECT_NE(back.document.find(R"("rightByteLength":null,"rightSha256":null)"), std::string::npos);
}

TEST(ObservationCompare, AtMost32RowsInPathOrder) {
  FixtureBundle left, right;
  for (int i = 1; i <= 40; ++i) {
    std::string path = source_member_path(static_cast<uint64_t>(i));
    // Both sides still share sources/000000.qrn, so members 1 to 40 are the ones that differ: all
    // 40 are counted, but only 1 to 32 are listed and truncated becomes true.
    left.raw[path] = "a\n";
    right.raw[path] = "b\n";
  }
  ComparisonRecord r = compare(left, right);
  EXPECT_EQ(r.first_failing_phase, "source-set");
  EXPECT_EQ(r.mismatch_count, 40u);
  JsonValue doc = validate(r.document, false).value().front();
  auto rows = doc.find("mismatches")->items();
  // Ends the test on a list of the wrong length, because rows[31] is read below.
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows[0].find("path")->as_string(), "sources/000001.qrn");
  EXPECT_EQ(rows[31].find("path")->as_string(), "sources/000032.qrn");
  EXPECT_TRUE(doc.find("truncated")->as_bool());
  EXPECT_EQ(doc.find("mismatchCount")->number_lexeme(), "40");
}

TEST(ObservationCompare, OutcomeReadsOnlyPhaseAndStatus) {
  FixtureBundle completed, rejected, other_digests;
  rejected.rows["response.json"] = {FixtureBundle::response("rust-source", "rejected")};
  // A new request digest leaves phase and status as they were, so the bundles must still compare
  // equal.
  other_digests.rows["response.json"][0] =
      with(other_digests.rows["response.json"][0], "requestDigest", str(digest_text("other")));
  EXPECT_TRUE(compare(completed, other_digests).equal);
  ComparisonRecord r = compare(completed, rejected);
  EXPECT_EQ(r.first_failing_phase, "outcome");
  // The outcome is compared as this two-key object with its newline, not as the bytes of
  // response.json, so the reported path is response/outcome and the length and digest are those of
  // this text.
  std::string l = R"({"highestCompletedPhase":"rust-source","status":"completed"})" "\n";
  std::string rt = R"({"highestCompletedPhase":"rust-source","status":"rejected"})" "\n";
  EXPECT_NE(r.document.find(std::string(R"("leftByteLength":)") + std::to_string(l.size()) + R"(,"leftSha256":")" +
                            digest_text(l) + R"(","path":"response/outcome","phase":"outcome")"),
            std::string::npos)
      << r.document;
  EXPECT_NE(r.document.find(digest_text(rt)), std::string::npos);
}

TEST(ObservationCompare, StableIds) {
  // Both rows carry a nodeId and a sourceId; the nodeId must win.
  const std::string a = R"({"nodeId":"n1","sourceId":"s"})";
  const std::string b = R"({"nodeId":"n2","sourceId":"s"})";
  struct Case {
    std::string left, right;
    std::optional<std::string> id;
  };
  // In the fourth case the first rows match, so the second pair decides, and its left row gives
  // n1, not n2. The last two cases give no id: a number is not accepted as one, and an array has
  // no named members.
  const Case cases[] = {
      {a + "\n", b + "\n", "n1"},
      {R"({"operationId":"o","rowKind":"k"})" "\n", "{}\n", "o"},
      {"{}\n", R"({"rowKind":"k","scopeId":"sc"})" "\n", "sc"},  // the left has none: the right line
      {a + "\n" + a + "\n", a + "\n" + b + "\n", "n1"},
      {a + "\n", a + "\n" + b + "\n", "n2"},  // the left's final empty piece against the right's second row
      {R"({"nodeId":7})" "\n", R"({"nodeId":8})" "\n", std::nullopt},
      {"[1]\n", "[2]\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stable_row_id(c.left, c.right), c.id) << c.left << c.right;

  FixtureBundle left, right;
  // This row also holds a parentNodeId, n0, and a sourceId; the id reported must be its own
  // nodeId.
  right.rows["ast.jsonl"][1] = with(right.rows["ast.jsonl"][1], "spelling", str("x"));
  EXPECT_NE(compare(left, right).document.find(R"("stableId":"n1")"), std::string::npos);
}

TEST(ObservationCompare, Failures) {
  FixtureBundle f;
  ObservationBundle good = f.bundle(), bad = f.bundle();
  bad.files.pop_back();  // the last member in path order, "typed.jsonl"
  // Even two valid bundles are refused for this layer, since the binary bytes have to be given
  // separately, as compare_native_binaries() takes them.
  auto native = compare_observations(good, good, ComparisonLayer::NativeBinary);
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error(), "native-binary comparison requires separately supplied binary bytes");
  // The same broken bundle is passed on each side in turn, to check that the message names the
  // right side.
  auto left = compare_observations(bad, good, ComparisonLayer::Semantic);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "left observation is invalid: observation member `typed.jsonl` is missing");
  auto right = compare_observations(good, bad, ComparisonLayer::Semantic);
  ASSERT_FALSE(right);
  EXPECT_EQ(right.error(), "right observation is invalid: observation member `typed.jsonl` is missing");
}

TEST(ObservationCompare, NativeBinaries) {
  // The literal is split because a hex escape takes in every hex digit that follows, and E is one:
  // joined up, it would be read as \x7fE.
  EXPECT_EQ(compare_native_binaries("\x7f" "ELF", "\x7f" "ELF").document, equal_record("native-binary"));
  // The shorter input is a prefix of the longer one, and the result must still be a single
  // mismatch, with lengths 3 and 4.
  ComparisonRecord r = compare_native_binaries("abc", "abcd");
  EXPECT_FALSE(r.equal);
  EXPECT_EQ(r.document,
            std::string(R"({"equal":false,"firstFailingPhase":"native-binary","layer":"native-binary",)") +
                R"("mismatchCount":1,"mismatches":[{"kind":"bytes","leftByteLength":3,"leftSha256":")" +
                digest_text("abc") + R"(","path":"binary","phase":"native-binary","rightByteLength":4,)" +
                R"("rightSha256":")" + digest_text("abcd") +
                R"(","stableId":null}],"schema":"quarn.compiler.comparison/v1","truncated":false})" + "\n");
}

}  // namespace
}  // namespace quarn::kernel
