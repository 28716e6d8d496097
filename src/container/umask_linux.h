// The process's umask, read without changing it where the kernel can tell.
#pragma once

namespace zav {

unsigned CurrentUmask();

}  // namespace zav
