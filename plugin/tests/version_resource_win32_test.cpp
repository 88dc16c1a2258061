// Windows: the plug-in DLL's file properties as Explorer and hosts read them
// (GetFileVersionInfoW and VerQueryValueW), for the CLAP file and the DLL in
// the VST3 bundle alike.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Returns the file's whole version resource, or an empty vector when there is none or it cannot be
// read. VerQueryValueW hands out pointers into this buffer, so it must outlive each of them.
std::vector<std::uint8_t> version_block(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return {};
    return block;
}

// A missing or empty string comes back as "?", so the caller's comparison fails with something
// printable instead of reading through a null pointer.
std::wstring string_value(std::vector<std::uint8_t>& block, const wchar_t* language, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr || length == 0) return L"?";
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(KelvaneVersionResource, BothFilesNameTheMakerProductAndVersion) {
    const std::filesystem::path files[] = {KELVANE_CLAP_PATH,
                                           std::string(TALVO_VST3_BUNDLE_DIR) + "/Contents/" KELVANE_VST3_BINARY};
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::vector<std::uint8_t> block = version_block(file);
        // An ASSERT leaves the whole test, so a failure on the first file means the second is not
        // looked at; the EXPECTs below carry on.
        ASSERT_FALSE(block.empty()) << "no version information";

        void* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
        EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
        // Each DWORD packs two 16-bit parts, high half first: 0x00010000 is 1 and 0, 0x00030000 is
        // 3 and 0. A version change has to touch these four values and the two version strings
        // below.
        EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);  // 1.0
        EXPECT_EQ(info.dwFileVersionLS, 0x00030000u);  // .3.0
        EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(info.dwProductVersionLS, 0x00030000u);
        EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_DLL));

        // The strings of the language the block declares.
        void* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length));
        // Four bytes are one pair of WORDs, language then code page; further pairs are not read.
        ASSERT_GE(length, 4u);
        const auto* pair = static_cast<const WORD*>(translation);
        // Eight hex digits and the terminator. The zero padding matters, as 0x0409 and 0x04B0 must
        // give "040904b0" to match the key.
        wchar_t language[9];
        std::swprintf(language, 9, L"%04x%04x", pair[0], pair[1]);
        const struct {
            const wchar_t* name;
            const wchar_t* expected;
        } strings[] = {
            {L"CompanyName", L"Vantrel Audio"}, {L"ProductName", L"The Quorl"}, {L"FileDescription", L"Kelvane"},
            {L"FileVersion", L"1.0.3"},         {L"ProductVersion", L"1.0.3"},
        };
        for (const auto& s : strings) {
            EXPECT_EQ(string_value(block, language, s.name), s.expected) << std::filesystem::path(s.name).string();
        }
    }
}

}  // namespace
