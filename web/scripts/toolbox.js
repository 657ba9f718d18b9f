import { mount } from './shared.js';

mount('工具箱', '计时器、番茄钟与待办');
