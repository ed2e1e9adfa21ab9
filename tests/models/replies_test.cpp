/*
 * Pins the exact JSON text of the reply records. Each test builds records, turns them into `Json`
 * and compares the dumped text, so a changed key, key order, tag or null handling shows up as a
 * failure. Tagged results carry their variant in a leading `type` key, and the casing of tags and
 * keys differs from one result type to another. `local_source` supplies the source that is nested
 * in the check results.
 */
#include "models/replies.h"

#include <gtest/gtest.h>

namespace kendrivel::models {
namespace {

std::string dump(const auto& record) { return Json(record).dump(); }

TEST(ReplyJson, TaggedResultsWriteTheirVariantsAndKeysInOrder) {
  using Op = OperationResult;
  // Every number is different, so two swapped fields would change the text: source size 10 and
  // time 100, destination size 20 and time 200. The two flags differ for the same reason.
  FileConflict conflict{"/a/x.txt", "/b/x.txt", 10, 100, 20, 200, false, true};
  struct Case {
    Json json;
    const char* expected;
  };
  // Casing belongs to each result type and cannot be unified here: `OperationResult` writes
  // `partial_success` with `filesProcessed`, while `ExtractArchiveResult` writes
  // `ExtractionFailed` and `files_extracted`. Empty lists are still written, as with `newFileIds`
  // in the partial success, and a variant without data comes out as its tag alone. `AppBundleInfo`
  // has no tag and writes null for both absent values.
  const Case cases[] = {
      {Json(Op{Op::Success{2, {7, -1}}}),
       R"({"type":"success","filesProcessed":2,"newFileIds":[7,-1]})"},
      {Json(Op{Op::PartialSuccess{1, {{"/a", "denied"}}, {}}}),
       R"({"type":"partial_success","filesProcessed":1,"failed":[{"path":"/a","error":"denied"}],"newFileIds":[]})"},
      {Json(Op{Op::Conflicts{{conflict}, "op-1"}}),
       R"({"type":"conflicts","conflicts":[{"sourcePath":"/a/x.txt","destinationPath":"/b/x.txt",)"
       R"("sourceSize":10,"sourceModified":100,"destinationSize":20,"destinationModified":200,)"
       R"("isFolder":false,"canReplace":true}],"operationId":"op-1"})"},
      {Json(Op{Op::Error{"boom"}}), R"({"type":"error","message":"boom"})"},
      {Json(BatchRenameResult{BatchRenameResult::Success{3, "u1"}}),
       R"({"type":"success","filesProcessed":3,"undoId":"u1"})"},
      {Json(BatchRenameResult{BatchRenameResult::PartialSuccess{1, {{9, "taken"}}, "u2"}}),
       R"({"type":"partial_success","filesProcessed":1,"failed":[{"fileId":9,"error":"taken"}],"undoId":"u2"})"},
      {Json(DeleteFolderResult{DeleteFolderResult::Success{}}), R"({"type":"success"})"},
      {Json(DeleteFolderResult{DeleteFolderResult::NotFound{}}), R"({"type":"not_found"})"},
      {Json(DeleteFolderResult{DeleteFolderResult::NotADirectory{}}),
       R"({"type":"not_a_directory"})"},
      {Json(DeleteFolderResult{DeleteFolderResult::SourceRoot{{"Music", "no"}}}),
       R"({"type":"source_root","sourceName":"Music","message":"no"})"},
      {Json(RenameResult{RenameResult::Success{"/a/b"}}), R"({"type":"success","newPath":"/a/b"})"},
      {Json(RenameResult{RenameResult::Conflict{"/a/c"}}),
       R"({"type":"conflict","existingPath":"/a/c"})"},
      {Json(CreateFolderResult{CreateFolderResult::Success{"/n"}}),
       R"({"type":"success","path":"/n"})"},
      {Json(CreateFolderResult{CreateFolderResult::AlreadyExists{}}),
       R"({"type":"already_exists"})"},
      {Json(CreateCloudFolderResult{CreateCloudFolderResult::Success{"F1", "/n"}}),
       R"({"type":"success","folderId":"F1","path":"/n"})"},
      {Json(OpenFileResult{OpenFileResult::Success{}}), R"({"type":"Success"})"},
      {Json(OpenFileResult{OpenFileResult::NoHandler{"/x.q"}}),
       R"({"type":"NoHandler","path":"/x.q"})"},
      {Json(OpenFileResult{OpenFileResult::ExtractionFailed{"/a.zip", "bad"}}),
       R"({"type":"ExtractionFailed","archive_path":"/a.zip","error":"bad"})"},
      {Json(OpenFileResult{OpenFileResult::Error{"e"}}), R"({"type":"Error","message":"e"})"},
      {Json(ExtractArchiveResult{ExtractArchiveResult::Success{4, "/tmp/x"}}),
       R"({"type":"Success","files_extracted":4,"destination_path":"/tmp/x"})"},
      {Json(ExtractArchiveResult{ExtractArchiveResult::ExtractionFailed{"bad"}}),
       R"({"type":"ExtractionFailed","error":"bad"})"},
      {Json(SharePathResult{SharePathResult::Resolved{"/p"}}),
       R"({"type":"Resolved","path":"/p"})"},
      {Json(SharePathResult{SharePathResult::ArchiveNotFound{"/a.zip"}}),
       R"({"type":"ArchiveNotFound","archive_path":"/a.zip"})"},
      {Json(AppBundleInfo{}), R"({"iconUrl":null,"displayName":null})"},
      {Json(AppBundleInfo{"data:image/png;base64,AA==", "Preview"}),
       R"({"iconUrl":"data:image/png;base64,AA==","displayName":"Preview"})"},
  };
  // Text is compared instead of parsed values because the order of keys is part of what is
  // checked.
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected);
}

// Sets only what a local source needs; the values left alone show up in the JSON as `fileCount` 0,
// a null `lastSyncedAt`, empty `ignorePatterns` and status `idle`.
Source local_source() {
  Source source;
  source.id = 4;
  source.name = "Docs";
  source.created_at = 1700000000;
  source.details = LocalDetails{"/home/me/Docs", std::nullopt};
  return source;
}

TEST(ReplyJson, SourceCheckResultVariantsKeepTheirCasing) {
  using R = SourceCheckResult;
  // The nested source has the same text in `success` and `pathOverlap`, with its own `type` key
  // inside the outer tagged object.
  const std::string source =
      R"({"type":"local","id":4,"name":"Docs","path":"/home/me/Docs","fileCount":0,)"
      R"("lastSyncedAt":null,"createdAt":1700000000,"ignorePatterns":[],)"
      R"("lastIndexDurationMs":null,"syncStatus":"idle"})";
  EXPECT_EQ(dump(R{R::Success{local_source()}}), R"({"type":"success","source":)" + source + "}");
  EXPECT_EQ(dump(R{R::Valid{}}), R"({"type":"valid"})");
  EXPECT_EQ(dump(R{R::AlreadyExists{"/d"}}), R"({"type":"alreadyExists","path":"/d"})");
  // The tag is camel case but the keys beside it are snake case, such as `new_path`, while the
  // nested source keeps its camel case keys.
  EXPECT_EQ(dump(R{R::PathOverlap{"/home/me/Docs/x", local_source(), "child"}}),
            R"({"type":"pathOverlap","new_path":"/home/me/Docs/x","existing_source":)" + source +
                R"(,"overlap_type":"child"})");
  EXPECT_EQ(dump(R{R::PermissionDenied{"/r"}}), R"({"type":"permissionDenied","path":"/r"})");
  EXPECT_EQ(dump(R{R::NotADirectory{"/f"}}), R"({"type":"notADirectory","path":"/f"})");
  EXPECT_EQ(dump(R{R::SystemRootBlocked{"/"}}), R"({"type":"systemRootBlocked","path":"/"})");
  EXPECT_EQ(dump(R{R::Error{"x"}}), R"({"type":"error","message":"x"})");
}

TEST(ReplyJson, FolderContentsLeavesOutAbsentCloudFolders) {
  FileEntry file;
  file.id = 1;
  file.source_id = 2;
  file.name = "a.txt";
  file.extension = "txt";
  file.path = "/a.txt";
  // The members go in as files, subfolders, cloud subfolders and bundles; the third is absent
  // here, and its key is left out rather than written as null, unlike `archiveId` and the other
  // absent values of the entry.
  FolderContents contents{{file}, {"sub"}, std::nullopt, {}};
  const std::string entry =
      R"({"id":1,"sourceId":2,"name":"a.txt","extension":"txt","path":"/a.txt","size":0,)"
      R"("modifiedAt":0,"archiveId":null,"archivePath":null,"remoteId":null,"mimeType":null,)"
      R"("isBundle":false})";
  EXPECT_EQ(dump(contents), R"({"files":[)" + entry + R"(],"subfolders":["sub"],"bundles":[]})");
  // Once set, the key appears between `subfolders` and `bundles`, so its place does not depend on
  // when it was filled.
  contents.cloud_subfolders = std::vector<CloudSubfolder>{{"Photos", "id-1"}};
  EXPECT_EQ(dump(contents), R"({"files":[)" + entry +
                                R"(],"subfolders":["sub"],"cloudSubfolders":[{"name":"Photos",)"
                                R"("id":"id-1"}],"bundles":[]})");
}

TEST(ReplyJson, SmallRecords) {
  EXPECT_EQ(dump(CloudFolderEntry{"id-1", "Photos"}), R"({"id":"id-1","name":"Photos"})");
  EXPECT_EQ(dump(CrossSourceInfo{true, {"A", "B"}, "cloud", "OneDrive"}),
            R"({"isCrossSource":true,"sourceNames":["A","B"],"destinationType":"cloud",)"
            R"("destinationName":"OneDrive"})");
  EXPECT_EQ(dump(StartupSyncSummary{1, 2, 3, 4}),
            R"({"sourcesSynced":1,"sourcesFailed":2,"sourcesSkipped":3,"durationMs":4})");
  // A missing message is written as null, not left out.
  EXPECT_EQ(dump(QueryValidation{QueryState::kEmpty, std::nullopt}),
            R"({"state":"empty","message":null})");
  EXPECT_EQ(dump(QueryValidation{QueryState::kMalformed, "Query too complex"}),
            R"({"state":"malformed","message":"Query too complex"})");
  EXPECT_EQ(dump(CursorPosition{-5, 7}), R"({"x":-5,"y":7})");
}

}  // namespace
}  // namespace kendrivel::models
