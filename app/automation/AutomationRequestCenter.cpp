/*
 * Hands out one shared center, made on the first call and never deleted.
 */
#include "automation/AutomationRequestCenter.h"


AutomationRequestCenter& AutomationRequestCenter::shared() {
    static AutomationRequestCenter* center = new AutomationRequestCenter();
    return *center;
}
