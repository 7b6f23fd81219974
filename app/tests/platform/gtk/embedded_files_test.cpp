// The embedded-file table: every entry decodes to its size; damage is found.
#include "platform/gtk/embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/gtk_shell.hpp"

namespace {

using namespace tamrix::platform;

TEST(EmbeddedFiles, EveryEntryDecodesToItsServedSize) {
  const auto files = ui_files();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(files.empty());
  for (const EmbeddedFile& f : files) {
    ASSERT_EQ(f.path[0], '/') << f.path;
    const auto bytes = embedded_bytes(f);
    // Stops here on a failed decode, because the size check dereferences the result.
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), f.size) << f.path;
  }
  const EmbeddedFile* index = find_embedded(files, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->mime, "text/html; charset=utf-8");
  EXPECT_EQ(find_embedded(files, "index.html"), nullptr) << "keys are exact, with their leading slash";
  EXPECT_EQ(find_embedded(files, "/INDEX.HTML"), nullptr);
}

TEST(EmbeddedFiles, AWrongSizeOrDamagedBytesAreRefused) {
  const std::string text(5000, 'x');
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  // Goes in as the room available in packed and comes back as the compressed length, which is why
  // the vector is cut to it afterwards.
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    packed.data()));
  packed.resize(size);
  const EmbeddedFile good{"/a.txt", "text/plain", 5000, packed};
  // The untouched entry must decode first, so that the refusals below can be put down to the one
  // thing changed in each.
  ASSERT_TRUE(embedded_bytes(good));
  struct Case {
    std::uint32_t size;
    std::size_t keep;
  };
  // The first two cases keep the whole stream but claim one byte fewer or more than the 5000 it
  // holds. The third claims the right size over half of the stream.
  for (const Case c : {Case{4999, packed.size()}, Case{5001, packed.size()}, Case{5000, packed.size() / 2}}) {
    const EmbeddedFile bad{"/a.txt", "text/plain", c.size, std::span(packed).first(c.keep)};
    const auto r = embedded_bytes(bad);
    ASSERT_FALSE(r) << c.size << " " << c.keep;
    EXPECT_EQ(r.error(), "the embedded file /a.txt is damaged");
  }
}

TEST(DroppedPaths, FileUrisBecomePathsAndOthersAreLeftOut) {
  // The escaped %20 comes back as a space and the order of the kept entries is unchanged. The name
  // starting with a dash stays behind its /tmp/ prefix.
  const std::vector<std::string> uris = {"file:///home/vj/a%20song.wav", "https://example.com/x.wav",
                                         "file:///tmp/-dash.mp3", "not a uri"};
  EXPECT_EQ(dropped_paths(uris), (std::vector<std::string>{"/home/vj/a song.wav", "/tmp/-dash.mp3"}));
}

}  // namespace
