# glibc locales that the character tests compare against: compiled with
# localedef from Debian's locale sources and charmaps into a private
# directory of the build tree (tests point LOCPATH at it). The system's own
# locales are never touched.
set(QVR_GLIBC_LOCALES ${CMAKE_BINARY_DIR}/glibc-loc)
set(mbclass_glibc_outputs)
foreach(spec "ja_JP;EUC-JP" "en_US;UTF-8" "en_US;CP1252" "en_US;ISO-8859-1" "de_DE;ISO-8859-1"
             "th_TH;TIS-620" "he_IL;ISO-8859-8" "POSIX;ISO-8859-1")
  list(GET spec 0 src)
  list(GET spec 1 cmap)
  set(out ${QVR_GLIBC_LOCALES}/${src}.${cmap})
  # localedef -c exits 1 on warnings of the sources; the compiled category
  # file is what counts.
  add_custom_command(OUTPUT ${out}/LC_CTYPE
    COMMAND sh -c "mkdir -p '${QVR_GLIBC_LOCALES}' && localedef -c -i ${src} -f ${cmap} '${out}' >/dev/null 2>&1; test -f '${out}/LC_CTYPE'"
    COMMENT "Compiling the glibc locale ${src}.${cmap} for the character tests"
    VERBATIM)
  list(APPEND mbclass_glibc_outputs ${out}/LC_CTYPE)
endforeach()
add_custom_target(mbclass_glibc_locales ALL DEPENDS ${mbclass_glibc_outputs})
