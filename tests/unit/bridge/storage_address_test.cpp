#include <gtest/gtest.h>

#include "bridge/StorageAddress.h"

namespace kv::bridge {
namespace {

TEST(StorageAddressTest, PathAndNamespaceForms) {
  struct Case {
    const char* message;
    std::optional<StorageAddress> address;
  };
  using N = StorageNamespace;
  const Case cases[] = {
      {R"({"namespace":"projects","projectId":"p1","key":"settings/theme"})",
       StorageAddress{N::projects, "p1/settings/theme"}},
      {R"({"path":"projects/p1/settings/theme"})", StorageAddress{N::projects, "p1/settings/theme"}},
      {R"({"namespace":"__global","key":"download_root"})", StorageAddress{N::global, "download_root"}},
      {R"({"namespace":"__global","key":""})", StorageAddress{N::global, ""}},
      {R"({"namespace":"downloaded-files","projectId":"x","key":"a"})", StorageAddress{N::downloadedFiles, "a"}},
      {R"({"namespace":"static-sdk-assets","key":"a"})", StorageAddress{N::staticSdkAssets, "a"}},
      {R"({"path":"__global/a/b"})", StorageAddress{N::global, "a/b"}},
      {R"({"path":"","namespace":"__global","key":"k"})", StorageAddress{N::global, "k"}},
      {R"({"namespace":"global","key":"k"})", std::nullopt},
      {R"({"path":"projects"})", std::nullopt},
      {R"({"path":"projects/"})", std::nullopt},
      {R"({"path":"nope/k","namespace":"__global","key":"k"})", std::nullopt},
      {R"({"namespace":"projects","key":"k"})", std::nullopt},
      {R"({"namespace":"__global"})", std::nullopt},
      {R"({"key":"k"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveStorageAddress(BridgeMessage::fromJson(Json::parse(c.message))), c.address) << c.message;
  }
}

}  // namespace
}  // namespace kv::bridge
