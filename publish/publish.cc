#include "publish/publish.h"

#include <cstdio>

int32_t Publish(plist::Dictionary&) {
  fputs("publish: not available in this build\n", stderr);
  return -50;
}
