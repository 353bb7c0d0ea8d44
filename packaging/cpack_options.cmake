# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE). Each package's
# description starts with a summary of its own, which the project's summary
# would otherwise be put in front of.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
