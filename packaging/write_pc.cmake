# Run by `cmake --install`: writes txfilter.pc for the prefix the
# files are being installed under. The install rule sets TXF_PC_TEMPLATE,
# TXF_PC_OUTPUT, the folders (relative to the prefix, or absolute) and the
# versions.
foreach(txf_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TXF_PC_${txf_dir}}")
    set(TXF_PC_FULL_${txf_dir} "${TXF_PC_${txf_dir}}")
  else()
    set(TXF_PC_FULL_${txf_dir} "\${prefix}/${TXF_PC_${txf_dir}}")
  endif()
endforeach()
set(TXF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${TXF_PC_TEMPLATE}" "${TXF_PC_OUTPUT}" @ONLY)
