# Finds the OpenCV 4 modules Lintra uses from Debian's per-module packages, which ship
# headers and libraries but no CMake config. Defines OpenCV::<module> imported targets.
set(_lintra_cv_modules core imgproc imgcodecs calib3d ml)
find_path(OpenCVModules_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
set(_found TRUE)
foreach(m IN LISTS _lintra_cv_modules)
  find_library(OpenCVModules_${m}_LIBRARY NAMES opencv_${m})
  if(NOT OpenCVModules_${m}_LIBRARY)
    set(_found FALSE)
  endif()
endforeach()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVModules REQUIRED_VARS OpenCVModules_INCLUDE_DIR _found)
if(OpenCVModules_FOUND)
  foreach(m IN LISTS _lintra_cv_modules)
    if(NOT TARGET OpenCV::${m})
      add_library(OpenCV::${m} UNKNOWN IMPORTED)
      set_target_properties(OpenCV::${m} PROPERTIES
        IMPORTED_LOCATION ${OpenCVModules_${m}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${OpenCVModules_INCLUDE_DIR})
    endif()
  endforeach()
endif()
