# The Debian package, made by CPack from the install rules (cmake/install.cmake): scripts/package runs it.
# Its dependencies are computed by dpkg-shlibdeps from the programs and libraries it holds (ONNX Runtime,
# which comes with the package, is searched for in the package's own folder); none is listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvalis")
set(CPACK_PACKAGE_CONTACT "Orvalis <support@orvalis.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smooths the skin in a webcam picture and offers it as a camera")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumora smooths the skin in your webcam picture and offers the result to every video application as the camera Lumora (a PipeWire video source). The control application Lumora picks the webcam, sets the strength of the effect and shows a live preview.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvalis.com/lumora")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in the package's staging folder: the private libraries sit in this folder of it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/lumora)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
