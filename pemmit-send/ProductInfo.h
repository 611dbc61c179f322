#pragma once

#include <cstdint>
#include <string_view>

// What pemmit-send says about the product it reports for. The version and build are
// the same as in the information property list the executable carries.
namespace pemmit {

inline constexpr std::int32_t kProductCode = 80;
inline constexpr std::string_view kProductVersion = "4.8.2";
inline constexpr std::int32_t kBuildNumber = 723;
// The custom parameter that carries the installation's cookie tag.
inline constexpr char kCookieTagParameter[] = "ppiId";

inline constexpr char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>com.trunex.osx.tulnet.pemmit-send</string>
	<key>CFBundleIdentifier</key>
	<string>com.trunex.osx.tulnet.pemmit-send</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>com.trunex.osx.tulnet.pemmit-send</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>4.8.2</string>
	<key>CFBundleSupportedPlatforms</key>
	<array>
		<string>MacOSX</string>
	</array>
	<key>CFBundleVersion</key>
	<string>723</string>
	<key>LSMinimumSystemVersion</key>
	<string>10.10.0</string>
</dict>
</plist>
)";

}  // namespace pemmit
