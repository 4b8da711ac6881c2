// The encoder side: the GNU tar writer, the stub-rules tar walker, the BCJ2 and
// LZMA-alone encoders.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LzmaDec.h"
#include "base/byte_order.h"
#include "payload/tar_header.h"
#include "tools/payload_encoding/bcj2_encoder.h"
#include "tools/payload_encoding/gnu_tar_writer.h"
#include "tools/payload_encoding/lzma_alone_encoder.h"
#include "tools/payload_encoding/payload_encoder.h"
#include "tools/payload_encoding/tar_image_reader.h"
#include "tests/payload/payload_test_data.h"

namespace vireo::test {
namespace {

std::string Field(const Bytes& image, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(image.data()) + offset, length);
}

// Checks every fixed header field against the bytes the writer produced. Owner, group and
// modification time are all zero, so the same input always gives the same archive.
TEST(GnuTarWriterTest, WritesReproducibleGnuHeadersForPlainFiles) {
  const Bytes tar = MakeTar({{"setup.exe", Bytes(1000, 'x')}});
  // Field keeps embedded NULs, so each expected string carries its terminator. Here it is the
  // first NUL after the nine-byte name.
  EXPECT_EQ(Field(tar, 0, 10), std::string("setup.exe\0", 10));
  EXPECT_EQ(Field(tar, 100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(Field(tar, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(Field(tar, 116, 8), std::string("0000000\0", 8));
  // 1000 in octal is 1750 (512 + 7·64 + 5·8), zero-padded to eleven digits and ended by a NUL.
  EXPECT_EQ(Field(tar, 124, 12), std::string("00000001750\0", 12));
  EXPECT_EQ(Field(tar, 136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(tar[156], '0');
  // The GNU magic "ustar" followed by a blank, plus the version field " \0", is compared as one
  // 8-byte run.
  EXPECT_EQ(Field(tar, 257, 8), std::string("ustar  \0", 8));

  // The checksum: the byte sum with its own field read as blanks, six octal
  // digits, NUL, blank.
  uint32_t sum = 0;
  // Bytes 148 to 155 hold the checksum itself, so they count as eight blanks. At most 512·255 =
  // 130560 can be summed, which is 377000 in octal and so fits six digits.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : tar[i];
  char expected[9];
  std::snprintf(expected, sizeof(expected), "%06o", sum);
  EXPECT_EQ(Field(tar, 148, 8), std::string(expected, 6) + std::string("\0 ", 2));

  // The data starts right after the 512-byte header. Its 1000 bytes pad to 1024, the two end
  // blocks bring the total to 2560, and the record rounds that up to 10240.
  EXPECT_EQ(Field(tar, 512, 1000), std::string(1000, 'x'));
  EXPECT_EQ(tar.size(), kGnuTarRecordSize);
  // Data padding, both end blocks and the record padding are all zero from offset 1512 on.
  for (size_t i = 1512; i < tar.size(); ++i) ASSERT_EQ(tar[i], 0) << i;
  // Writing the same input a second time must give identical bytes.
  EXPECT_TRUE(MakeTar({{"setup.exe", Bytes(1000, 'x')}}) == tar);
}

TEST(GnuTarWriterTest, PadsToWholeRecordsAfterTwoEndBlocks) {
  const struct {
    std::vector<uint64_t> sizes;
    size_t expected;
  } cases[] = {
      {{}, 10240},
      {{0}, 10240},
      {{8704}, 10240},       // 512 + 8704 + 1024 = 10240 exactly
      {{8705}, 20480},
      {{512, 513}, 10240},
      {{300000}, 307200},
  };
  // For example, 8705 pads to 9216; adding 512 and 1024 gives 10752, which needs two records
  // (20480). 300000 pads to 300032; adding 1536 gives 301568, which rounds up to 30 records
  // (307200).
  for (const auto& test : cases) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (uint64_t size : test.sizes) {
      // Names f0, f1 and so on are unique by index; each file's content is all bytes of value 1.
      files.push_back({"f" + std::to_string(files.size()), Bytes(size, 1)});
    }
    const Bytes tar = MakeTar(files);
    EXPECT_EQ(tar.size(), test.expected);
    // GnuTarImageSize predicts the size from the member sizes alone and must agree with what the
    // writer really produces.
    EXPECT_EQ(GnuTarImageSize(test.sizes), test.expected);
  }
}

TEST(GnuTarWriterTest, TakesNamesOfUpTo100Bytes) {
  GnuTarWriter writer;
  // A 100-byte name fills the whole name field with no terminating NUL.
  writer.AddFile(std::string(100, 'a'), nullptr, 0);
  EXPECT_THROW(writer.AddFile(std::string(101, 'b'), nullptr, 0), std::invalid_argument);
  // The rejected 101-byte name adds nothing, so Finish yields exactly the one member added before
  // it.
  const Bytes tar = writer.Finish();
  std::vector<TarImageMember> members;
  std::string error;
  ASSERT_TRUE(ReadTarImage(tar.data(), tar.size(), &members, &error)) << error;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, std::string(100, 'a'));
}

// Checks the offsets that ReadTarImage reports for each member. a.exe's 513 bytes pad to 1024, so
// b's header sits at 1536. b has no data, so c's header sits at 2048 and c's data at 2560.
TEST(TarImageReaderTest, WalksMembersAsTheStubDoes) {
  const Bytes tar = MakeTar({{"a.exe", Bytes(513, 'a')}, {"b", {}}, {"c", Bytes(512, 'c')}});
  std::vector<TarImageMember> members;
  std::string error;
  ASSERT_TRUE(ReadTarImage(tar.data(), tar.size(), &members, &error)) << error;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "a.exe");
  EXPECT_EQ(members[0].data_offset, 512u);
  EXPECT_EQ(members[0].size, 513u);
  EXPECT_EQ(members[1].header_offset, 512u + 1024u);
  EXPECT_EQ(members[2].data_offset, 512u + 1024u + 512u + 512u);
  // Sizes written by GnuTarWriter are plain octal digits.
  EXPECT_TRUE(members[2].size_is_plain_octal);
  EXPECT_EQ(members[2].type_flag, '0');

  // One zero block is an empty archive; without it the archive is damaged.
  const Bytes zero(512, 0);
  // The same members vector is reused below. Each call refills it, and on failure it keeps the
  // members read before the failure.
  EXPECT_TRUE(ReadTarImage(zero.data(), zero.size(), &members, &error));
  EXPECT_TRUE(members.empty());
  // The first 1536 bytes hold a.exe whole and nothing after it. The walk reads that one member,
  // then fails for lack of an end block.
  const Bytes unterminated(tar.begin(), tar.begin() + 512 + 1024);
  EXPECT_FALSE(ReadTarImage(unterminated.data(), unterminated.size(), &members, &error));
  EXPECT_EQ(members.size(), 1u);
  // Offset 600 falls inside a.exe's data, so the member itself is cut.
  const Bytes cut(tar.begin(), tar.begin() + 600);
  EXPECT_FALSE(ReadTarImage(cut.data(), cut.size(), &members, &error));
  Bytes negative = tar;
  // A leading minus sign in the size field makes the archive fail.
  std::memcpy(negative.data() + kTarSizeFieldOffset, "-1\0", 3);
  EXPECT_FALSE(ReadTarImage(negative.data(), negative.size(), &members, &error));
  Bytes base256 = tar;
  // A first size byte of 0x80 makes the field something other than plain octal digits.
  base256[kTarSizeFieldOffset] = 0x80;
  // Read as size 0, so the member's data is taken for the next header.
  EXPECT_FALSE(ReadTarImage(base256.data(), base256.size(), &members, &error));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_FALSE(members[0].size_is_plain_octal);
}

// A member's data may end on the image's last byte (the archive is then
// refused only for lacking its end block); one byte less and the member
// itself runs past the image, and is not among those read.
TEST(TarImageReaderTest, TakesALastMemberEndingAtTheImageEndAndNoLonger) {
  // a.exe's data runs from 512 to 1211. The next header would start at 512 + 1024 = 1536, which is
  // the offset named in the first error.
  const Bytes tar = MakeTar({{"a.exe", Bytes(700, 'a')}});
  const struct {
    const char* label;
    size_t size;
    size_t members_read;
    const char* error;
  } cases[] = {
      {"data ending on the last byte", 512 + 700, 1,
       "archive ends without an end-of-archive block at offset 1536"},
      {"one byte short", 512 + 699, 0, "member \"a.exe\" runs past the end of the archive"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    const Bytes image(tar.begin(), tar.begin() + test.size);
    std::vector<TarImageMember> members;
    std::string error;
    EXPECT_FALSE(ReadTarImage(image.data(), image.size(), &members, &error));
    // The error texts are compared word for word, so rewording a message in ReadTarImage breaks
    // this test.
    EXPECT_EQ(error, test.error);
    EXPECT_EQ(members.size(), test.members_read);
  }
}

TEST(Bcj2EncoderTest, ConvertsBranchesOnlyWithinTheSameFile) {
  // Member "a.exe" calls into member "b.exe": a target in another file.
  Bytes calls;
  // Each 8-byte unit is E8, a rel32 and three 0x90 bytes. The rel32 is measured from the end of
  // the 5-byte call. 200 units fill exactly 1600 bytes, and every call targets offset 4000 from
  // a.exe's start.
  for (int i = 0; i < 200; ++i) {
    calls.push_back(0xE8);
    const int32_t relative = 4000 - static_cast<int32_t>(calls.size() + 4);
    for (int b = 0; b < 4; ++b) calls.push_back(static_cast<uint8_t>(relative >> (8 * b)));
    calls.insert(calls.end(), {0x90, 0x90, 0x90});
  }
  calls.resize(1600, 0x90);
  // a.exe spans 1600 bytes, so offset 4000 lies beyond it. In the tar that is 4512, inside b.exe's
  // data, which runs from 3072 to 7071.
  const Bytes tar = MakeTar({{"a.exe", calls}, {"b.exe", Bytes(4000, 0x90)}});
  std::vector<TarImageMember> members;
  std::string error;
  ASSERT_TRUE(ReadTarImage(tar.data(), tar.size(), &members, &error));

  Bcj2EncoderOptions per_member;
  for (const TarImageMember& member : members) {
    // Each file range is given as a start offset and a length within the tar image.
    per_member.files.push_back({member.data_offset, member.size});
  }
  const Bcj2Streams separate = EncodeBcj2Streams(tar.data(), tar.size(), per_member);
  // Empty options give no file list, so the whole image is one range and the cross-file calls get
  // converted.
  const Bcj2Streams whole = EncodeBcj2Streams(tar.data(), tar.size(), {});
  EXPECT_TRUE(separate.call.empty());
  EXPECT_FALSE(whole.call.empty());

  // Calls whose targets stay inside their own file are converted either way.
  const Bytes code = X86LikeCode(100000, 21);
  const Bytes own = MakeTar({{"a.exe", code}});
  ASSERT_TRUE(ReadTarImage(own.data(), own.size(), &members, &error));
  per_member.files = {{members[0].data_offset, members[0].size}};
  const Bcj2Streams converted = EncodeBcj2Streams(own.data(), own.size(), per_member);
  EXPECT_GT(converted.call.size(), 1000u);
  EXPECT_GT(converted.jump.size(), 1000u);
  // The CALL stream holds only whole 4-byte targets.
  EXPECT_EQ(converted.call.size() % 4, 0u);
  // The main, CALL and jump streams together hold every input byte; the range coder's bytes come
  // on top of that.
  EXPECT_EQ(converted.main.size() + converted.call.size() + converted.jump.size(), own.size());
  const Bytes block = BuildBcj2Block(static_cast<uint32_t>(own.size()), converted);
  // The block goes through the LZMA-alone encoder and the full decoder, and must come back as the
  // original tar.
  EXPECT_TRUE(Decode(EncodeLzmaAlone(block.data(), block.size())).tar == own);
}

// The header is five little-endian 32-bit words: output size, then the sizes of main, call, jump
// and range coder. The streams follow in that order: main at 20, call at 27, jump at 35 and the
// range coder at 39, 44 bytes in all. The output size of 19 is 7 + 8 + 4.
TEST(Bcj2EncoderTest, BlockHeaderListsTheStreamSizes) {
  Bcj2Streams streams;
  streams.main = Bytes(7, 1);
  streams.call = Bytes(8, 2);
  streams.jump = Bytes(4, 3);
  streams.range_coder = Bytes(5, 4);
  const Bytes block = BuildBcj2Block(19, streams);
  ASSERT_EQ(block.size(), 20u + 24u);
  EXPECT_EQ(ReadLittleEndian32(block.data()), 19u);
  EXPECT_EQ(ReadLittleEndian32(block.data() + 4), 7u);
  EXPECT_EQ(ReadLittleEndian32(block.data() + 8), 8u);
  EXPECT_EQ(ReadLittleEndian32(block.data() + 12), 4u);
  EXPECT_EQ(ReadLittleEndian32(block.data() + 16), 5u);
  EXPECT_EQ(block[20], 1);
  EXPECT_EQ(block[27], 2);
  EXPECT_EQ(block[35], 3);
  EXPECT_EQ(block[39], 4);
}

TEST(LzmaAloneEncoderTest, WritesTheFixedPropertiesAndExactSizeWithoutEndMarker) {
  const Bytes data = X86LikeCode(100000, 22);
  const Bytes stream = EncodeLzmaAlone(data.data(), data.size());
  // The properties byte 0x5D is (pb 2 · 5 + lp 0) · 9 + lc 3 = 93. Next comes an 8 MiB dictionary
  // as a little-endian 32-bit value. Last comes the 64-bit decoded size, where 0x0186A0 is 100000.
  const uint8_t expected_header[13] = {0x5D, 0x00, 0x00, 0x80, 0x00, 0xA0, 0x86, 0x01,
                                       0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_GT(stream.size(), 13u);
  EXPECT_EQ(std::memcmp(stream.data(), expected_header, 13), 0);

  // Decoded with the SDK directly: the stream ends exactly at the size, with no marker.
  Bytes decoded(data.size());
  // decoded_size starts as the output capacity and returns the count written. input_size excludes
  // the 13-byte header and returns the count consumed.
  SizeT decoded_size = decoded.size();
  SizeT input_size = stream.size() - 13;
  ELzmaStatus status;
  // Captureless lambdas convert to the plain function pointers ISzAlloc holds, in the order
  // allocate, then free.
  const ISzAlloc allocator = {[](ISzAllocPtr, size_t n) { return std::malloc(n); },
                              [](ISzAllocPtr, void* p) { std::free(p); }};
  // The first five header bytes are the properties. LZMA_FINISH_END requires the stream to be
  // complete once the output buffer is full.
  ASSERT_EQ(LzmaDecode(decoded.data(), &decoded_size, stream.data() + 13, &input_size,
                       stream.data(), 5, LZMA_FINISH_END, &status, &allocator),
            SZ_OK);
  // This status means the output filled at the stated size and no end marker followed.
  EXPECT_EQ(status, LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
  // The whole compressed input is consumed, so nothing trails the stream.
  EXPECT_EQ(input_size, stream.size() - 13);
  EXPECT_TRUE(decoded == data);

  const Bytes empty = EncodeLzmaAlone(nullptr, 0);
  // With empty input, the low half of the size field at offset 5 is zero.
  EXPECT_EQ(ReadLittleEndian32(empty.data() + 5), 0u);
}

TEST(PayloadEncoderTest, SamePayloadForTheSameTar) {
  const Bytes tar = MakeTar({{"setup.exe", X86LikeCode(30000, 23)}, {"x.txt", Bytes(100, 'x')}});
  // Encoding is deterministic: the same tar gives byte-identical payloads.
  EXPECT_TRUE(MakePayload(tar) == MakePayload(tar));
}

}  // namespace
}  // namespace vireo::test
