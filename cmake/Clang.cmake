# The toolchain: Clang 19 against the system libstdc++, so every Debian C++
# library still links. GCC 12 destroys temporaries written inside co_await
# expressions twice (aggregates and capturing lambdas), and Clang 16 writes to
# a coroutine frame after handing it to another thread in optimised builds,
# so neither builds this tree.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
# lld links the test binaries several times faster than ld.bfd.
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
