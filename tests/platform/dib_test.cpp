// The clipboard's DIB reader of the Windows layer, natively: a block is never
// read past its end, whatever its header claims. (The forms it understands
// are tested under Wine with the system's own header structures.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/win32/dib.hpp"

namespace solvari::platform::win32 {
namespace {

// The bytes placed at the very end of a readable page, with an unreadable page
// after them: a read past the block ends the test at once.
class GuardedBlock {
  public:
    explicit GuardedBlock(const std::vector<std::uint8_t>& bytes) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<std::uint8_t*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        data_ = base_ + page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~GuardedBlock() { munmap(base_, 2 * page_); }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::size_t page_ = 0, size_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A header of `header_size` bytes claiming a 1 x 1 image of 32 bits with
// BI_BITFIELDS, and nothing after it.
std::vector<std::uint8_t> bitfields_header(std::uint32_t header_size) {
    std::vector<std::uint8_t> b(header_size, 0);
    put_u32(b, 0, header_size);
    put_u32(b, 4, 1);
    put_u32(b, 8, 1);
    b[12] = 1;
    b[14] = 32;
    put_u32(b, 16, 3);
    return b;
}

TEST(DibReader, HeaderShorterThanItsMasksIsRefusedWithinTheBlock) {
    for (std::uint32_t header_size : {40u, 41u, 44u, 48u, 51u}) {
        SCOPED_TRACE(header_size);
        GuardedBlock block(bitfields_header(header_size));
        auto image = dib_to_rgba(block.data(), block.size());
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), "the clipboard image is truncated");
    }
}

TEST(DibReader, MasksWithinALongerHeaderStillRead) {
    auto bytes = bitfields_header(56);
    put_u32(bytes, 40, 0x00FF0000);
    put_u32(bytes, 44, 0x0000FF00);
    put_u32(bytes, 48, 0x000000FF);
    put_u32(bytes, 52, 0xFF000000);
    bytes.insert(bytes.end(), {3, 2, 1, 128});
    GuardedBlock block(bytes);
    auto image = dib_to_rgba(block.data(), block.size());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{1, 2, 3, 128}));
}

}  // namespace
}  // namespace solvari::platform::win32
