/*
 * Tests parseClickAsset and buildClickVersion on WAV images built byte by byte with the fixture
 * helpers, and on the two shipped click assets. A built version must equal the asset with a run of
 * zero bytes inserted at the start of the data chunk and the RIFF and data sizes rewritten, chunks
 * before the data kept and anything behind it dropped. Parsing gives no value when no data chunk
 * is found and throws on cut-off headers; building throws when the data size runs past the file or
 * the sizes no longer fit 32 bits.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "features/audio/metronome_service.h"
#include "wav_fixture.h"

namespace {

struct VersionCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    Bytes extraBefore; // chunks between "fmt " and "data"
    std::size_t dataSize;
    Bytes after; // anything behind the data chunk
    int delayMs;
    // Frames are delayMs × rate / 1000 rounded down, times channels × bits / 8; for Stereo24At48k,
    // 3 × 48 = 144 frames × 2 × 3 bytes = 864.
    std::size_t silenceBytes; // worked out by hand
};

class ClickVersionImage : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ClickVersionImage, MatchesTheAssetWithSilenceInsertedByteForByte) {
    const auto& c = GetParam();
    // Everything ahead of the data chunk, which the version must keep unchanged.
    const Bytes before = cat({fmtChunk(c.channels, c.rate, c.bits), c.extraBefore});
    const Bytes data = ramp(c.dataSize);
    // c.after lies outside the RIFF wrapper, so the stated RIFF size does not cover it.
    const Bytes asset = cat({riff(cat({before, chunk("data", data)})), c.after});

    const auto parsed = parseClickAsset(asset);
    ASSERT_TRUE(parsed.has_value());
    const Bytes image = buildClickVersion(asset, *parsed, c.delayMs);

    // 12 bytes of RIFF header and WAVE tag plus 8 of data chunk header; for NoDelay, with a
    // 24-byte fmt chunk, 12 + 24 + 8 + 0 + 10 = 54. c.after is not counted, so the version ends at
    // the data.
    const std::size_t total = 12 + before.size() + 8 + c.silenceBytes + c.dataSize;
    const Bytes expected =
        cat({text("RIFF"), le32(static_cast<std::uint32_t>(total - 8)), text("WAVE"), before, text("data"),
             le32(static_cast<std::uint32_t>(c.silenceBytes + c.dataSize)), filled(c.silenceBytes, 0), data});
    // Sizes first, so a mismatch reports lengths before the byte-for-byte compare.
    ASSERT_EQ(image.size(), expected.size());
    EXPECT_EQ(image, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ClickVersionImage,
    ::testing::Values(
        VersionCase{"NoDelay", 1, 44100, 16, {}, 10, {}, 0, 0},
        // 37 x 44.1 = 1631.7 frames, cut to 1631, two bytes each.
        VersionCase{"Mono16At37ms", 1, 44100, 16, {}, 10, {}, 37, 3262},
        VersionCase{"Mono16At100ms", 1, 44100, 16, {}, 12, {}, 100, 8820},
        VersionCase{"Stereo24At48k", 2, 48000, 24, {}, 18, {}, 3, 864},
        VersionCase{"Mono8At8k", 1, 8000, 8, {}, 5, {}, 1, 8},
        VersionCase{"Mono16At22050", 1, 22050, 16, {}, 6, {}, 1, 44},
        VersionCase{"ChunksBeforeAndAfterData", 1, 44100, 16,
                    cat({chunk("LIST", text("INFOISFT")), chunk("fact", le32(5))}), 10,
                    cat({chunk("junk", filled(6, 0xAB)), chunk("smpl", filled(4, 0xCD))}), 2, 176},
        // An odd chunk size is walked as stated: the data chunk follows with no pad byte.
        VersionCase{"OddSizedChunkWithoutPad", 1, 44100, 16, chunk("odd ", text("xyz")), 7, text("tail"), 1, 88}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClickVersionAssets, ZeroDelayGivesBackTheShippedAssetAndTheLongestAddsOneHundredMs) {
    for (const char* path : {":/assets/tick_high.wav", ":/assets/tick_low.wav"}) {
        SCOPED_TRACE(path);
        const Bytes asset = readResource(QString::fromLatin1(path));
        // A resource this small means the Qt resources holding the assets are not linked into the
        // test.
        ASSERT_GT(asset.size(), 44u) << "the click assets are not compiled in";
        const auto parsed = parseClickAsset(asset);
        ASSERT_TRUE(parsed.has_value());
        // The shipped assets have their samples right behind a plain 44-byte header.
        EXPECT_EQ(parsed->dataOffset, 44u);
        EXPECT_EQ(buildClickVersion(asset, *parsed, 0), asset);

        const Bytes longest = buildClickVersion(asset, *parsed, 100);
        ASSERT_EQ(longest.size(), asset.size() + 8820); // 4410 frames of 16-bit mono
        // The 8820 inserted zeros come right after the header, followed by the asset's own samples
        // shifted by that much.
        EXPECT_TRUE(std::all_of(longest.begin() + 44, longest.begin() + 44 + 8820, [](auto b) { return b == 0; }));
        EXPECT_TRUE(std::equal(asset.begin() + 44, asset.end(), longest.begin() + 44 + 8820));
    }
}

// A missing data chunk is not an error: parsing yields an empty optional rather than throwing.
TEST(ClickAssetParsing, AssetsWithoutADataChunkGiveNothing) {
    const Bytes fmtOnly = riff(fmtChunk(1, 44100, 16)); // exactly 36 bytes
    ASSERT_EQ(fmtOnly.size(), 36u);
    EXPECT_FALSE(parseClickAsset(fmtOnly).has_value());
    EXPECT_FALSE(parseClickAsset(riff(cat({fmtChunk(1, 44100, 16), chunk("LIST", text("INFO"))}))).has_value());
    // A chunk whose size points past the end only ends the search.
    const Bytes pastEnd = riff(cat({fmtChunk(1, 44100, 16), text("LIST"), le32(1000), text("abcd")}));
    // Here LIST states 1000 bytes but only four follow.
    EXPECT_FALSE(parseClickAsset(pastEnd).has_value());
}

struct BrokenCase {
    const char* name;
    Bytes asset;
    bool failsInParse; // else the image build fails
    int delayMs = 0;
};

// Copies the first n bytes; n must not exceed b.size().
Bytes firstBytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

class BrokenClickAsset : public ::testing::TestWithParam<BrokenCase> {};

// Each case names which of the two steps must throw; for build failures the parse must first
// succeed.
TEST_P(BrokenClickAsset, IsRefusedWithAnError) {
    const auto& c = GetParam();
    if (c.failsInParse) {
        EXPECT_THROW(parseClickAsset(c.asset), std::runtime_error);
        return;
    }
    const auto parsed = parseClickAsset(c.asset);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_THROW(buildClickVersion(c.asset, *parsed, c.delayMs), std::runtime_error);
}

// Cut-offs: 35 bytes is one short of a fmt-only RIFF, the LIST header has two of its four size
// bytes, and the data id has two of its four letters. The too-large case has 8 channels of 32 bits
// at 4294967295 Hz, so 100 ms gives about 429 million frames of 32 bytes each, far past 4 GiB.
INSTANTIATE_TEST_SUITE_P(
    Failures, BrokenClickAsset,
    ::testing::Values(
        BrokenCase{"ShorterThan36Bytes", firstBytes(riff(fmtChunk(1, 44100, 16)), 35), true},
        BrokenCase{"ChunkHeaderCutOff", cat({riff(fmtChunk(1, 44100, 16)), text("LIST"), le16(4)}), true},
        BrokenCase{"DataHeaderCutOff", cat({riff(fmtChunk(1, 44100, 16)), text("da")}), true},
        BrokenCase{"DataSizeLargerThanTheFile",
                   riff(cat({fmtChunk(1, 44100, 16), text("data"), le32(100), ramp(10)})), false},
        // So much silence that the sizes would no longer fit their 32-bit fields.
        BrokenCase{"ImageTooLargeForWav", riff(cat({fmtChunk(8, 0xFFFFFFFFu, 32), chunk("data", ramp(4))})),
                   false, 100}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
