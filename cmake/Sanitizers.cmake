# VELMORA_SANITIZE builds everything with ASan and UBSan; any report aborts the process,
# so a memory error in our code fails the test that hit it.
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
