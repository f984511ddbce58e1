/*
 * Passes the command line to run and returns its status.
 */
#include "app.hpp"

int main(int argc, char** argv) {
  return vocanto::gtk::run(argc, argv);
}
