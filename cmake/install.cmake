# What `cmake --install` puts where, on Linux. Everything Lumora runs sits in one private folder,
# lib/lumora under the prefix, exactly as the build's bin folder holds it:
#
#   lib/lumora/Lumora                     the control application
#   lib/lumora/liblumora-engine.so        the engine; it finds ONNX Runtime beside it through its $ORIGIN
#   lib/lumora/libonnxruntime.so.1        run path, and its shader and models beside it
#   lib/lumora/lumo-source                the camera program the engine starts from its own folder
#   lib/lumora/smooth.hlsl, *.onnx        the engine's data files
#   lib/lumora/licenses/                  the networks' licence notice and the Apache-2.0 text
#   lib/lumora/assets/branding, /translations   the control application's data files
#   lib/lumora/Lumora_User_Manual.pdf,    the user manual, English and Spanish, where Help finds it
#   lib/lumora/Lumora_Manual_Usuario_ES.pdf   (beside the program)
#   bin/Lumora                            a relative link to lib/lumora/Lumora
#   share/applications/lumora.desktop, share/icons/hicolor/*/apps/lumora.png
#
# Every program finds its neighbours from its own location (the link is resolved first), so the tree
# works under any prefix and when moved as a whole.
set(LUMORA_INSTALL_DIR lib/lumora)
# Installing (and CPack) builds nothing by itself: scripts/package builds the installed targets, so a
# package does not wait for every test program to be built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS lumora-engine LIBRARY DESTINATION ${LUMORA_INSTALL_DIR})
install(TARGETS lumo-source RUNTIME DESTINATION ${LUMORA_INSTALL_DIR})
install(FILES ${LUMORA_THIRD_PARTY_DIR}/onnxruntime/lib/libonnxruntime.so.1
  DESTINATION ${LUMORA_INSTALL_DIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/src/engine/smooth.hlsl
  ${CMAKE_SOURCE_DIR}/assets/models/face_detection_yunet_2023mar.onnx
  ${CMAKE_SOURCE_DIR}/assets/models/selfie_multiclass_256x256.onnx
  ${CMAKE_SOURCE_DIR}/assets/models/face_landmark.onnx
  ${CMAKE_SOURCE_DIR}/assets/models/selfie_segmentation.onnx
  DESTINATION ${LUMORA_INSTALL_DIR})
# The licence of MediaPipe's networks (converted by set-up) goes with them.
install(FILES ${CMAKE_SOURCE_DIR}/assets/licenses/mediapipe-networks.txt DESTINATION ${LUMORA_INSTALL_DIR}/licenses)
install(FILES /usr/share/common-licenses/Apache-2.0 DESTINATION ${LUMORA_INSTALL_DIR}/licenses RENAME Apache-2.0.txt)

if(LUMORA_BUILD_UI)
  install(TARGETS Lumora RUNTIME DESTINATION ${LUMORA_INSTALL_DIR})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/assets/branding ${CMAKE_BINARY_DIR}/bin/assets/translations
    DESTINATION ${LUMORA_INSTALL_DIR}/assets)
  if(LUMORA_BUILD_MANUAL)
    install(FILES ${LUMORA_MANUAL_PDFS} DESTINATION ${LUMORA_INSTALL_DIR})
  endif()
  # The link is made in the build tree and installed as a link.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ../${LUMORA_INSTALL_DIR}/Lumora ${CMAKE_BINARY_DIR}/install-links/Lumora SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/install-links/Lumora DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/linux/lumora.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/branding/icon.png
    DESTINATION share/icons/hicolor/256x256/apps RENAME lumora.png)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/branding/icon-dark.png
    DESTINATION share/icons/hicolor/128x128/apps RENAME lumora.png)
endif()
