// Runs one secret-store operation in a process of its own, against the
// Secret Service of the session bus its environment names. The keyring tests
// start a private bus per test; a fresh process per operation keeps GDBus's
// and libsecret's per-process connections from outliving that bus.
//
//   zephra-secret-probe SERVICE read ACCOUNT      prints the secret; exit 3 when absent
//   zephra-secret-probe SERVICE write ACCOUNT     the secret on standard input
//   zephra-secret-probe SERVICE remove ACCOUNT
// A SecretStoreError prints its description on standard error, exit 2.

#include "ZephraCodeKit/Settings/KeychainSecretStore.h"

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: zephra-secret-probe SERVICE read|write|remove ACCOUNT\n";
        return 64;
    }
    zephra::KeychainSecretStore store(argv[1]);
    std::string operation = argv[2];
    std::string account = argv[3];
    try {
        if (operation == "read") {
            auto secret = store.read(account);
            if (!secret)
                return 3;
            std::cout << *secret;
            return 0;
        }
        if (operation == "write") {
            std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
            store.write(secret, account);
            return 0;
        }
        if (operation == "remove") {
            store.remove(account);
            return 0;
        }
    } catch (const zephra::SecretStoreError& error) {
        std::cerr << error.description() << "\n";
        return 2;
    }
    std::cerr << "unknown operation " << operation << "\n";
    return 64;
}
