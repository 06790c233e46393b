# find_package(vostrel) gives the imported target vostrel::vostrel.
include("${CMAKE_CURRENT_LIST_DIR}/vostrelTargets.cmake")
