include("${CMAKE_CURRENT_LIST_DIR}/libvxTargets.cmake")
