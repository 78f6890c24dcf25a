#include "state/CorvaneViewModel.h"

void CorvaneViewModel::loadAccounts(bool) { }
bool CorvaneViewModel::loadCachedAccounts() { return false; }
void CorvaneViewModel::refreshAccountsFromMail() { }
void CorvaneViewModel::applyLoadedAccounts(QList<MailDataScanner::MailAccount>) { }
