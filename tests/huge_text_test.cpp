// Texts of 2 GiB and more, in memory that the tests map themselves. Lengths
// and sizes are taken at full width: a length past INT32_MAX saturates where
// it is reported as a signed 32-bit number, and where a result's size does
// not fit in size_t (on 32 bits), the call fails like an allocation. These
// tests run one at a time (they need gigabytes) and not under
// ThreadSanitizer, whose shadow of such a text alone takes several times
// its size; every other build runs them.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "capture.h"
#include "seams.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

constexpr size_t kTwoGiB = size_t{1} << 31;

// A text of length bytes of filler with the given head and tail.
class HugeText {
  public:
    HugeText(const std::string &head, size_t length, const std::string &tail)
        : size_(head.size() + length + tail.size() + 1) {
        void *memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) return;
        text_ = static_cast<char *>(memory);
        memcpy(text_, head.data(), head.size());
        // In pieces: no object of 2 GiB or more exists on 32 bits.
        constexpr size_t kPiece = size_t{1} << 30;
        for (size_t done = 0; done < length; done += kPiece) {
            memset(text_ + head.size() + done, 'x', std::min(kPiece, length - done));
        }
        memcpy(text_ + head.size() + length, tail.c_str(), tail.size() + 1);
    }
    ~HugeText() {
        if (text_ != nullptr) munmap(text_, size_);
    }
    HugeText(const HugeText &) = delete;
    HugeText &operator=(const HugeText &) = delete;
    const char *c_str() const { return text_; }

  private:
    size_t size_;
    char *text_ = nullptr;
};

std::string Taken(char *heap_string) {
    if (heap_string == nullptr) return "(null)";
    std::string text = heap_string;
    free(heap_string);
    return text;
}

// Scans are exact at every length, on every variant: 2 GiB and more have no
// signed 32-bit length, and a scan that took one for a short or negative
// text would stop early, or copy gigabytes into a block of its own.
TEST(HugeTexts, FindAtNearTheFrontAndAtTheVeryEnd) {
    {
        HugeText text(std::string(98, 'x') + "at", kTwoGiB, "");
        ASSERT_NE(text.c_str(), nullptr) << "no memory for the text";
        EXPECT_EQ(CheckCommandValidate(text.c_str()), 1);
    }
    HugeText text("", kTwoGiB + 3, "AT");
    ASSERT_NE(text.c_str(), nullptr) << "no memory for the text";
    EXPECT_EQ(CheckCommandValidate(text.c_str()), 1);
}

TEST(HugeTexts, CutNamesAndParametersOutOfLongLines) {
    {
        const std::string name = "+" + std::string(100, 'x');
        HugeText line(name + "=", kTwoGiB, "");
        ASSERT_NE(line.c_str(), nullptr) << "no memory for the text";
        EXPECT_EQ(Taken(GetCommand(line.c_str())), name);
    }
    // The '=' that follows a '?' 2 GiB later makes the name run to the CR.
    HugeText line("AT+X?\r", kTwoGiB, "=1");
    ASSERT_NE(line.c_str(), nullptr) << "no memory for the text";
    EXPECT_EQ(Taken(GetCommand(line.c_str())), "+X?");
    EXPECT_EQ(Taken(GetParameter(line.c_str())), "1");
}

TEST(HugeTexts, DeliverOnlyFieldsWithinTheLimit) {
    Capture capture;
    LevelScope level(2);
    HugeText text("a,", kTwoGiB, "");
    ASSERT_NE(text.c_str(), nullptr) << "no memory for the text";
    char buffer[8] = {};
    EXPECT_EQ(GetParam(0, text.c_str(), buffer), 1);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(GetParam(1, text.c_str(), buffer), 0);
    EXPECT_EQ(capture.uart(), "GetParam(1) : a\r\nGetParam text too long\r\n");
}

// A raw tail too long for a 32-bit length is reported with the largest one
// and refused like every tail of 3584 characters or more.
TEST(HugeTexts, RawTailLengthSaturatesInTheReport) {
    HugeText text("x,", kTwoGiB + 5, "");
    ASSERT_NE(text.c_str(), nullptr) << "no memory for the text";
    Capture capture;
    LevelScope level(2);
    char buffer[8] = "OLD";
    GetRawParam(text.c_str(), buffer);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0LD\0", 4));
    EXPECT_EQ(capture.uart(), "GetRawParam: len - 2147483647\r\n");
}

#if SIZE_MAX > UINT32_MAX

TEST(HugeTexts, AreTakenApartAtFullWidth) {
    HugeText line("AT+", kTwoGiB, "=1\r\n");
    ASSERT_NE(line.c_str(), nullptr) << "no memory for the text";
    EXPECT_EQ(CheckCommandValidate(line.c_str()), 1);
    char *name = GetCommand(line.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(strlen(name), kTwoGiB + 1);
    EXPECT_EQ(name[0], '+');
    EXPECT_EQ(name[kTwoGiB], 'x');
    free(name);
}

#else

// Where size_t has 32 bits, results of 4 GiB or more cannot be allocated:
// their size would wrap to a small block. The calls fail as a failed malloc
// would, and malloc is not even asked.
TEST(HugeTexts, ResultsOfFourGiBFailLikeAnAllocation) {
    Capture capture;
    LevelScope level(2);
    {
        // 3 * 0x55555555 + 1 is 2^32.
        HugeText third("", 0x55555555u, "");
        ASSERT_NE(third.c_str(), nullptr) << "no memory for the text";
        std::vector<size_t> sizes;
        errno = 0;
        EXPECT_EQ(RecordMallocs([&] { return MakeResponse(third.c_str(), third.c_str(), third.c_str()); }, &sizes),
                  nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(sizes.empty()) << "malloc was asked for " << sizes[0] << " bytes";
        std::vector<Report> reports = {Debug("can't allocate")};
        EXPECT_EQ(capture.records(), ExpectedRecords(reports));
        EXPECT_EQ(capture.uart(), ExpectedUart(reports));
    }
    {
        // 2^31 + (2^31 - 1) + 1 is 2^32.
        HugeText half("", kTwoGiB, "");
        ASSERT_NE(half.c_str(), nullptr) << "no memory for the text";
        std::vector<size_t> sizes;
        errno = 0;
        EXPECT_EQ(RecordMallocs([&] { return AddIndex(half.c_str(), half.c_str() + 1); }, &sizes), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(sizes.empty()) << "malloc was asked for " << sizes[0] << " bytes";
        EXPECT_EQ(capture.records().size(), 2u) << "AddIndex reported";
        EXPECT_EQ(capture.uart(), "");
    }
}

#endif

}  // namespace
