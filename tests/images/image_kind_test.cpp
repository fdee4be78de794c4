#include "images/image_kind.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

TEST(ImageKindTest, ZimExtensionMeansCompressed) {
    const std::pair<const char*, bool> cases[] = {
        {"/images/stick.zim", true},
        {"stick.ZIM", true},
        {"a.b.Zim", true},
        {"/images/stick.img", false},
        {"/images/stick", false},
        {"/images/zim", false},
        {"/images.zim/stick", false},
        {"/images/stick.zim.img", false},
        {"", false},
    };
    for (auto [name, compressed] : cases)
        EXPECT_EQ(IsCompressedImageName(name), compressed) << name;
}

}  // namespace
}  // namespace drovask
