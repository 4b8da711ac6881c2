/*
 * Adds or removes a distribution tag in a signed executable by editing the certificate list in its
 * signature block. RemoveCarriers strips existing tag certificates, SetTag appends a fresh one,
 * and the result is checked by reading it back the way the stub does. BatchTagger keeps one file
 * and its planner, and writes each planned stub as its own headers and tail around the shared body
 * of that file.
 */
#include "tools/tagger/tag_commands.h"

#include "tools/common/pe_checksum.h"
#include "tools/tagger/signature_block_edit.h"
#include "tools/tagger/stub_tag_lookup.h"
#include "tools/tagger/tag_certificate.h"
#include "tools/tagger/tag_text.h"
#include "tools/tagger/tag_tool_error.h"

namespace vireo::tagger {

TagResult SetTag(std::vector<uint8_t> file, const std::string& tag) {
  CheckTagText(tag);
  SignedImage image;
  SignedDataParts parts;
  TagResult result;
  // Carriers are removed and image and parts are filled from the file before it is moved into
  // WithSignedData.
  result.carriers_removed = RemoveCarriers({file.data(), file.size()}, &image, &parts);
  parts.certificates.push_back(MakeTagCertificate(tag));
  result.record_area = RecordAreaFor(tag);
  result.file = WithSignedData(std::move(file), image, RejoinForStub(parts));
  // Fails the command unless a stub-style lookup on the output finds exactly this tag.
  CheckStubReadsBack(ReadTagAsStub(result.file), tag);
  return result;
}

TagResult ClearTag(std::vector<uint8_t> file) {
  SignedImage image;
  SignedDataParts parts;
  TagResult result;
  result.carriers_removed = RemoveCarriers({file.data(), file.size()}, &image, &parts);
  result.file = WithSignedData(std::move(file), image, RejoinForStub(parts));
  // Any record still found after every carrier certificate is gone sits outside the certificates.
  if (ReadTagAsStub(result.file).status != StubTagStatus::kNone) {
    throw TagToolError(
        "a tag record lies in the signature block outside any certificate; "
        "it cannot be removed without re-signing");
  }
  return result;
}

BatchTagger::BatchTagger(std::vector<uint8_t> file)
    : file_(std::move(file)),
      planner_({file_.data(), file_.size()}, [this](size_t offset, size_t size) {
        return tools::SumLe16Words(file_.data() + offset, size);
      }) {}

void BatchTagger::Write(const PlannedStub& stub, const std::filesystem::path& path,
                        const std::filesystem::path& permissions_from) const {
  // Only the headers and tail differ per stub; the body bytes come from file_ for every write.
  tools::WriteFileAtomically(
      path,
      {tools::ByteSpan{stub.headers.data(), stub.headers.size()},
       tools::ByteSpan{file_.data() + planner_.body_offset(), planner_.body_size()},
       tools::ByteSpan{stub.tail.data(), stub.tail.size()}},
      permissions_from);
}

}  // namespace vireo::tagger
