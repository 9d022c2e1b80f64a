import { checkProcessesAfterTests } from './process-watch.mjs';

checkProcessesAfterTests();
