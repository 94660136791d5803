// The one headless record of the process, made on first use and never destroyed (threads that
// outlive a test may still write to it while the process ends).
#include "lwHeadlessRecord.h"

lwHeadlessRecord& lwHeadlessRecord::Get() {
  static lwHeadlessRecord* record = new lwHeadlessRecord();
  return *record;
}
