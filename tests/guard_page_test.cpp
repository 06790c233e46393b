// Texts that end right before an unmapped page, or begin right behind one:
// every function reads only the bytes of its texts, whatever their length
// and wherever the searched bytes stand, and gives the same result as for
// the same text anywhere else.
#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "vostrel.h"

namespace {

using namespace vostrel_test;

// A page of memory between two pages that may not be touched.
class GuardedPage {
  public:
    GuardedPage() : page_size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void *memory = mmap(nullptr, 3 * page_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        base_ = static_cast<char *>(memory);
        if (mprotect(base_ + page_size_, page_size_, PROT_READ | PROT_WRITE) != 0) base_ = nullptr;
    }
    ~GuardedPage() {
        if (base_ != nullptr) munmap(base_, 3 * page_size_);
    }
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;
    bool ready() const { return base_ != nullptr; }

    // The text with its terminator as the page's last byte.
    const char *at_end(const std::string &text) {
        char *start = base_ + 2 * page_size_ - text.size() - 1;
        memcpy(start, text.c_str(), text.size() + 1);
        return start;
    }
    // The bytes, unterminated, with their last one as the page's last byte:
    // a call that reads further touches the page behind.
    const char *ending_at_guard(const std::string &bytes) {
        char *start = base_ + 2 * page_size_ - bytes.size();
        memcpy(start, bytes.data(), bytes.size());
        return start;
    }
    size_t size() const { return page_size_; }
    // The text from the page's first byte on.
    const char *at_start(const std::string &text) {
        char *start = base_ + page_size_;
        memcpy(start, text.c_str(), text.size() + 1);
        return start;
    }

  private:
    size_t page_size_;
    char *base_ = nullptr;
};

std::string Taken(char *heap_string) {
    if (heap_string == nullptr) return "(null)";
    std::string text = heap_string;
    free(heap_string);
    return text;
}

std::string Field(int32_t idx, const char *text) {
    std::string buffer(8192, '\0');
    int32_t found = GetParam(idx, text, &buffer[0]);
    return std::to_string(found) + ":" + buffer.c_str();
}

// Every function, each taking the text in its own way; what it gives.
const std::vector<std::pair<const char *, std::function<std::string(const char *)>>> &Calls() {
    static const std::vector<std::pair<const char *, std::function<std::string(const char *)>>> calls = {
        {"CheckCommandValidate", [](const char *t) { return std::to_string(CheckCommandValidate(t)); }},
        {"GetCommand", [](const char *t) { return Taken(GetCommand(t)); }},
        {"GetParameter", [](const char *t) { return Taken(GetParameter(t)); }},
        {"GetParam(0)", [](const char *t) { return Field(0, t); }},
        {"GetParam(3)", [](const char *t) { return Field(3, t); }},
        {"GetParam(40)", [](const char *t) { return Field(40, t); }},
        {"GetRawParam",
         [](const char *t) {
             std::string buffer(3584, '\0');
             GetRawParam(t, &buffer[0]);
             return std::string(buffer.c_str());
         }},
        {"GetAttr", [](const char *t) { return std::to_string(GetAttr(t)); }},
        {"MakeResponse", [](const char *t) { return Taken(MakeResponse(t, t, t)); }},
        {"AddIndex", [](const char *t) { return Taken(AddIndex(t, t)); }},
    };
    return calls;
}

// Texts of a length with what the functions look for at their ends, in the
// middle, or nowhere.
std::vector<std::string> TextsOfLength(size_t length) {
    auto ending_in = [length](const std::string &tail) {
        return length >= tail.size() ? std::string(length - tail.size(), 'x') + tail : tail.substr(0, length);
    };
    std::string fields;
    for (size_t i = 0; fields.size() < length; i++) fields += (i % 5 == 0 ? ",," : ",") + std::to_string(i * 7);
    std::string line = "AT+" + std::string(length / 2, 'N') + "?=" + fields;
    return {std::string(length, 'x'), ending_in("at"), ending_in("a"), ending_in("+X=1\r"),
            ending_in("?\n"), fields.substr(0, length), line.substr(0, length), std::string(length, ',')};
}

void DropRecord(const __android_logger_data *, const char *) {}

TEST(GuardPages, NoFunctionReadsBeyondItsText) {
    GuardedPage page;
    ASSERT_TRUE(page.ready()) << "no guarded page";
    // The reports of rejected texts and of fields go nowhere.
    __android_log_set_logger(DropRecord);
    for (size_t length = 0; length <= 256; length++) {
        for (const std::string &text : TextsOfLength(length)) {
            const std::string copy = text;
            for (const auto &call : Calls()) {
                const std::string expected = call.second(copy.c_str());
                EXPECT_EQ(call.second(page.at_end(text)), expected) << call.first << " of \"" << Escaped(text) << "\"";
                EXPECT_EQ(call.second(page.at_start(text)), expected) << call.first << " of \"" << Escaped(text) << "\"";
            }
        }
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

// Fields far into texts of every length up to a few strides past what a
// wide vector takes at once, ending right before an unmapped page: the
// stretches are counted off within the text, to the last whole stride,
// and the same field is found as anywhere else.
TEST(GuardPages, FieldsFarInAreCountedOffWithinTheText) {
    GuardedPage page;
    ASSERT_TRUE(page.ready()) << "no guarded page";
    __android_log_set_logger(DropRecord);
    for (size_t length = 64; length <= 1100; length++) {
        std::string fields;
        for (size_t i = 0; fields.size() < length; i++) fields += (i % 3 == 0 ? ",," : ",") + std::string(i % 4, 'f');
        for (const std::string &text : {std::string(length, 'a'), fields.substr(0, length)}) {
            for (size_t idx : {length / 8, length / 4, length / 3, length / 2, size_t{150}}) {
                const auto field = static_cast<int32_t>(idx);
                const std::string expected = Field(field, text.c_str());
                EXPECT_EQ(Field(field, page.at_end(text)), expected) << field << " of \"" << Escaped(text) << "\"";
            }
        }
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

// Texts shorter than a word, of every mix of commas and other bytes, at a
// page's end and at its start: each of their fields is found from their
// own bytes alone, and the same as anywhere else.
TEST(GuardPages, FieldsOfTextsShorterThanAWordAreFoundWithinThem) {
    GuardedPage page;
    ASSERT_TRUE(page.ready()) << "no guarded page";
    __android_log_set_logger(DropRecord);
    for (size_t length = 1; length < sizeof(uint64_t); length++) {
        for (unsigned commas = 0; commas < 1U << length; commas++) {
            std::string text;
            for (size_t i = 0; i < length; i++) text += (commas >> i & 1) != 0 ? ',' : static_cast<char>('a' + i);
            const std::string copy = text;
            for (int32_t idx = -1; idx <= static_cast<int32_t>(length); idx++) {
                const std::string expected = Field(idx, copy.c_str());
                EXPECT_EQ(Field(idx, page.at_end(text)), expected) << idx << " of \"" << text << "\"";
                EXPECT_EQ(Field(idx, page.at_start(text)), expected) << idx << " of \"" << text << "\"";
            }
        }
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

// An answer whose last eight bytes are all CR and LF but one: AddIndex
// looks for the insertion point back to the answer's first byte, and not
// in front of it.
TEST(GuardPages, AnInsertionAtTheStartReadsNothingInFront) {
    GuardedPage page;
    ASSERT_TRUE(page.ready()) << "no guarded page";
    for (const char *answer : {"\r\n0000000", "\n1234567", "\r\n\r\n\r\nOK\r\n\r\n\r", "\r\r\r\r\r\r\r\r"}) {
        const std::string expected = Taken(AddIndex("1", answer));
        EXPECT_EQ(Taken(AddIndex("1", page.at_start(answer))), expected) << Escaped(answer);
    }
}

// A scan reads no further than its answer needs: texts whose answer is
// decided at a byte, with only so many bytes behind it readable (no
// terminator) before an unmapped page. A scan that starts at from and
// needs n bytes from there reads at most 2n + 64 of them, the cost of
// taking a text of unknown length in windows that double.
struct AnswerCase {
    const char *name;
    // Where the scan starts, and the bytes up to the last one that the
    // answer needs when it needs n from there.
    size_t scan_start;
    std::function<std::string(size_t n)> needed;
    // The call, and what it gives, for the answer of n bytes.
    std::function<std::string(const char *text, size_t n)> call;
    std::function<std::string(size_t n)> expected;
};

// GetParam's n bytes: fields "1," in front of the wanted one, as many as
// in_front(n) gives, then the wanted field, then its comma.
AnswerCase FieldCase(const char *name, size_t (*in_front)(size_t)) {
    auto wanted = [in_front](size_t n) { return std::string(n - 2 * in_front(n) - 1, 'f'); };
    return {name, 0,
            [in_front, wanted](size_t n) {
                std::string text;
                for (size_t i = 0; i < in_front(n); i++) text += "1,";
                return text + wanted(n) + ",";
            },
            [in_front](const char *t, size_t n) { return Field(static_cast<int32_t>(in_front(n)), t); },
            [wanted](size_t n) { return "1:" + wanted(n); }};
}

const std::vector<AnswerCase> &AnswerCases() {
    static const std::vector<AnswerCase> cases = {
        {"CheckCommandValidate, \"at\"", 0, [](size_t n) { return std::string(n - 2, 'x') + "at"; },
         [](const char *t, size_t) { return std::to_string(CheckCommandValidate(t)); },
         [](size_t) { return std::string("1"); }},
        {"GetCommand, '='", 2, [](size_t n) { return "AT+" + std::string(n - 2, 'N') + "="; },
         [](const char *t, size_t) { return Taken(GetCommand(t)); },
         [](size_t n) { return "+" + std::string(n - 2, 'N'); }},
        {"GetCommand, LF", 2, [](size_t n) { return "AT+" + std::string(n - 2, 'N') + "\n"; },
         [](const char *t, size_t) { return Taken(GetCommand(t)); },
         [](size_t n) { return "+" + std::string(n - 2, 'N'); }},
        {"GetParameter, CR", 5, [](size_t n) { return "AT+X=" + std::string(n - 1, 'p') + "\r"; },
         [](const char *t, size_t) { return Taken(GetParameter(t)); },
         [](size_t n) { return std::string(n - 1, 'p'); }},
        FieldCase("GetParam, the field's comma", [](size_t n) { return n / 4; }),
        // As many fields in front as fit: where field k stands no nearer
        // than 2k bytes in, that is all the scan may take at once.
        FieldCase("GetParam, a short field behind many", [](size_t n) { return (n - 2) / 2; }),
    };
    return cases;
}

TEST(GuardPages, NoScanReadsMuchBeyondItsAnswer) {
    GuardedPage page;
    ASSERT_TRUE(page.ready()) << "no guarded page";
    __android_log_set_logger(DropRecord);
    for (const AnswerCase &c : AnswerCases()) {
        for (size_t n = 2; 2 * n + 64 + c.scan_start <= page.size(); n += n < 300 ? 1 : 37) {
            std::string bytes = c.needed(n);
            ASSERT_EQ(bytes.size(), c.scan_start + n) << c.name;
            bytes.resize(c.scan_start + 2 * n + 64, 'x');
            EXPECT_EQ(c.call(page.ending_at_guard(bytes), n), c.expected(n)) << c.name << ", " << n << " bytes needed";
        }
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

}  // namespace
