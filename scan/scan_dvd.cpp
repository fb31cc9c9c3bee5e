// Placeholder until the title scan lands.
#include "interface/session.h"
#include "interface/trace.h"

void CDVDRead::ScanDVD() {
    Trace("ScanDVD........in");
    ReleaseReader();
}
