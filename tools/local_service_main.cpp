// The local data service of scripts/run: the demo catalogue behind the credentials given in the
// environment (kept off the command line, where every user of the machine could read them).
#include "local_service.h"

#include <cstdlib>
#include <iostream>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: VORN_DEMO_EMAIL=... VORN_DEMO_TOKEN=... vorn-local-service PORT FTP_HOST\n";
        return 2;
    }
    LocalService service(env("VORN_DEMO_EMAIL"), env("VORN_DEMO_TOKEN"), make_demo_data(argv[2]));
    try {
        service.start("127.0.0.1", std::atoi(argv[1]));
    } catch (const std::exception& error) {
        std::cerr << "vorn-local-service: " << error.what() << '\n';
        return 1;
    }
    std::cout << "vorn-local-service: listening on " << service.base_url() << std::endl;
    service.wait();
    return 0;
}
