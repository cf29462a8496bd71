/*
 * Makes one run's copy of the built installer bundle with a productInfo.xml naming the package
 * service, and writes root-owned settings files. make copies the bundle, opens its folders to mode
 * 0755, then writes the XML that productInfoXml builds.
 */
#include "demo/service/installer_bundle.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace zov::demo {

namespace fs = std::filesystem;

namespace {

std::string productInfoXml(const std::string& packageServiceUrl, const ProductValues& product) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info>\n";
  xml += "  <packageserviceurl>" + packageServiceUrl + "</packageserviceurl>\n";
  xml += "  <ptvurl>" + packageServiceUrl.substr(0, packageServiceUrl.find('/', 8)) +
         "/nxd/manifest.xml</ptvurl>\n";
  // A SAPCode product gets no appletID or appletVersion, whatever the applet fields hold.
  if (!product.SAPCode.empty()) {
    xml += "  <SAPCode>" + product.SAPCode + "</SAPCode>\n  <productVersion>1.0</productVersion>\n";
    xml += "  <actionList>install</actionList>\n";
  } else {
    if (!product.appletID.empty()) xml += "  <appletID>" + product.appletID + "</appletID>\n";
    if (!product.appletVersion.empty())
      xml += "  <appletVersion>" + product.appletVersion + "</appletVersion>\n";
  }
  xml += "  <locale>" + product.locale + "</locale>\n  <product_name>Nimbrel desktop</product_name>\n";
  return xml + "</product_info>\n";
}

}  // namespace

InstallerBundle InstallerBundle::make(const std::string& builtBundle, const std::string& folder,
                                      const std::string& packageServiceUrl, const ProductValues& product) {
  InstallerBundle bundle;
  bundle.bundlePath = folder + "/ZOV.app";
  bundle.executable = bundle.bundlePath + "/Contents/MacOS/ZOV";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  fs::copy(builtBundle, bundle.bundlePath,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The iterator visits only what lies under the bundle, not the bundle folder itself, hence the
  // call after the loop; files keep their copied modes.
  for (const auto& entry : fs::recursive_directory_iterator(bundle.bundlePath)) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
  }
  fs::permissions(bundle.bundlePath, fs::perms(0755));
  zov::testing::writeFile(bundle.bundlePath + "/Contents/Resources/productInfo.xml",
                          productInfoXml(packageServiceUrl, product));
  return bundle;
}

void writeSettingsFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text;
  for (const auto& [key, value] : values) text += key + " = " + value + "\n";
  zov::testing::writeFile(path, text, 0644);
  // Written first, then given to uid 0 and gid 0, which only a root caller can do; otherwise this
  // throws.
  if (::chown(path.c_str(), 0, 0) != 0) throw std::runtime_error("cannot give " + path + " to root");
}

}  // namespace zov::demo
