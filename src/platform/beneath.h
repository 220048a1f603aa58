// Opening names below a folder handle without ever resolving to anything
// outside it: no "..", no absolute name, no symbolic link that leads out.
// Callable from any thread; the folder handle is only read.
#pragma once

#include <string_view>

namespace hml::platform {

// openat(2) of `relative` below the folder `root_fd`, resolved beneath it. A
// name that would leave the folder fails with EXDEV. Links that stay inside are
// followed where the kernel can check them; where it cannot, the walk below is
// used. Returns the new descriptor (close-on-exec) or -1 with errno set.
int open_beneath(int root_fd, std::string_view relative, int flags, unsigned mode = 0);

// The same by a walk over the components, each opened without following a
// link: stricter than the kernel's check, as every link on the way (or at the
// end) counts as leading outside.
int open_beneath_walk(int root_fd, std::string_view relative, int flags, unsigned mode = 0);

// The walk's rule in one call where the kernel has openat2: no link is
// followed anywhere on the way, not even one that stays inside. A link on the
// way fails with ELOOP (openat2) or EXDEV (the walk).
int open_beneath_no_links(int root_fd, std::string_view relative, int flags, unsigned mode = 0);

// Whether `relative`, every link on the way and at its end followed, resolves
// to a name beneath `root_fd`: 0 when it does, EXDEV when it leaves, ELOOP for
// too many links, or the errno of a missing or unreadable name. The kernel
// judges where it can (openat2 with RESOLVE_BENEATH), otherwise a walk that
// reads every link from the disk.
int resolve_beneath(int root_fd, std::string_view relative);

}  // namespace hml::platform
