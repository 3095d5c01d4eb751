# cmake -DMSIINFO=... -DPACKAGE=x.msi -DIDENTIFIER=... -P msi_start_menu_entry.cmake
# The package's Start menu entry starts the program and carries the program's AppUserModelID.
function(table name out)
  execute_process(COMMAND "${MSIINFO}" export "${PACKAGE}" ${name}
    OUTPUT_VARIABLE rows RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the package has no ${name} table")
  endif()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

table(Shortcut shortcuts)
if(NOT shortcuts MATCHES "\nStartMenuShortcut\tProgramMenuFolder\tTaluvex\t[A-Za-z]+\t\\[#MainExecutable\\]\t")
  message(FATAL_ERROR "no Start menu entry for the program:\n${shortcuts}")
endif()
table(MsiShortcutProperty properties)
if(NOT properties MATCHES "\n[A-Za-z]+\tStartMenuShortcut\tSystem\\.AppUserModel\\.ID\t${IDENTIFIER}\r?\n")
  message(FATAL_ERROR "the Start menu entry has no AppUserModelID ${IDENTIFIER}:\n${properties}")
endif()
