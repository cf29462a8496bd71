/* A small library for the loader and version tests. CMake chooses FIXTURE_NAME and FIXTURE_KIND:
   1 an XML property list in ".pim_info", 2 "key=value" lines in it, 0 no such section. */

__attribute__((visibility("default"))) const char* fixture_name(void) { return FIXTURE_NAME; }

__attribute__((visibility("default"))) int fixture_add(int a, int b) { return a + b; }

#if FIXTURE_KIND == 1
__attribute__((used, section(".pim_info"))) static const char kInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleName</key>\n  <string>fixture</string>\n"
    "  <key>CFBundleVersion</key>\n  <string>1.2.3.4</string>\n"
    "</dict>\n</plist>\n";
#elif FIXTURE_KIND == 2
__attribute__((used, section(".pim_info"))) static const char kInfo[] = "Other=x\nCFBundleVersion = 5.6.7\n";
#endif
