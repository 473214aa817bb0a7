// A launch of the program as its start-up sees links: hands the link arguments to the running process over
// the session bus ($DBUS_SESSION_BUS_ADDRESS) as main does. Exit status 0: handed off (main would exit here);
// 3: no running process took them (main would go on and become the running process).

#include "system/deep_link.hpp"

int main(int argc, char** argv) {
  return kestrova::system::hand_off_to_running_instance(argc, argv) ? 3 : 0;
}
